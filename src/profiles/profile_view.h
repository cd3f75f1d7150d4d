// ProfileView and CurrentProfile: the only shapes in which the core shows profiles to the front
// end. A view says whether a password exists (`hasPassword`) and never carries the hash.
// profile_list and profile_current only read Profiles (short lock for the copy), so they answer
// while the active profile is locked; they emit nothing. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "profiles/registry.h"

namespace torvelle::profiles {

class Profiles;

struct ProfileView {
  std::string id;
  std::string name;
  std::string color;
  std::string emoji;
  bool is_protected = false;
  bool has_password = false;
  bool ask_at_start = true;
  std::uint32_t auto_lock_minutes = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_used_at;
  bool active = false;
};

struct CurrentProfile {
  ProfileView profile;
  bool locked = true;
  std::optional<std::string> system_auth;  // the system method's name when usable
};

ProfileView profile_view(const ProfileMeta& meta, std::string_view active_id);

// JSON forms: id, name, color, emoji, protected, hasPassword, askAtStart, autoLockMinutes,
// createdAt, lastUsedAt, active; and profile, locked, systemAuth.
Json to_json(const ProfileView& view);
Json to_json(const CurrentProfile& current);
Json to_json(const std::vector<ProfileView>& views);

// Every profile in list order, the active one marked.
std::vector<ProfileView> profile_list(const Profiles& profiles);
// The active profile with the lock state and the usable system method; "no such profile" when
// the active id names no entry.
Result<CurrentProfile> profile_current(const Profiles& profiles);

}  // namespace torvelle::profiles
