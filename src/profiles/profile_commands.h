// The profile commands that change the list: create, update, protection and delete. Each runs
// its checks before changing anything, saves profiles.json with registry_write, announces the
// change with "profiles-list-changed" (null payload) through the process event sink and returns
// the changed profile's view. None of them opens, switches or locks a profile.
// Locks: the Profiles lock only for short sections (name scan, append, change, removal); never
// across database work, hashing, authentication or the file write. Authentication and hashing
// block, so these functions belong on a blocking thread. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "profiles/auth.h"
#include "profiles/profile_view.h"

namespace torvelle::profiles {

class Profiles;

inline constexpr std::string_view kProfilesListChanged = "profiles-list-changed";

inline constexpr std::size_t kProfileNameMaxChars = 40;
inline constexpr std::uint32_t kAutoLockMaxMinutes = 1440;
inline constexpr std::size_t kMinPassword = 4;
inline constexpr std::size_t kProfileEmojiMaxChars = 4;

// `input` of profile_create and `patch` of profile_update: a missing or null key is not given.
struct ProfilePatch {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<std::string> emoji;
  std::optional<bool> ask_at_start;
  std::optional<std::uint32_t> auto_lock_minutes;
};

// `input` of profile_set_protection.
struct ProtectionInput {
  enum class Password { Keep, Remove, Set };
  bool is_protected = false;
  Password password = Password::Keep;
  std::string new_password;  // with Set
};

// Argument readers for the object under `key` of the call's arguments ("input", "patch"): other
// keys are ignored; a missing object, a value of the wrong type or a number that does not fit
// fails with the JSON reader's message naming the key, before anything is done.
Result<ProfilePatch> profile_patch_read(const Json& args, std::string_view key);
Result<ProtectionInput> protection_input_read(const Json& args, std::string_view key);

// The name rule: trimmed of Unicode white space, 1 to 40 characters, unique among the other
// profiles (the one with `skip_id` excepted) by full lower-casing. Returns the trimmed name.
Result<std::string> profile_name_check(const Profiles& profiles, const std::optional<std::string>& name,
                                       std::optional<std::string_view> skip_id);

// A new profile id: "p" and 8 hex digits from 4 bytes of `random`, drawn again while an entry
// or a folder left behind by an earlier failed create already has it, since two profiles must
// never share a database folder.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;
Result<std::string> profile_id_draw(const Profiles& profiles, const RandomSource& random);

// Adds an unprotected profile with a fresh id ("p" and 8 hex digits, drawn again when taken)
// and a new database (full schema, ai.mode = "shared"), appended at the end of the list.
Result<ProfileView> profile_create(Profiles& profiles, const ProfilePatch& input);

// Changes name, colour, emoji (first 4 characters), askAtStart and autoLockMinutes (at most
// 1440). Weakening a protected profile's protection (askAtStart off, a later auto-lock)
// authenticates first.
Result<ProfileView> profile_update(Profiles& profiles, std::string_view id, const ProfilePatch& patch,
                                   const std::optional<AuthInput>& auth);

// Switches protection on or off and sets, keeps or removes the password (at least 4
// characters). A protected profile authenticates first, whatever changes.
Result<ProfileView> profile_set_protection(Profiles& profiles, std::string_view id, const ProtectionInput& input,
                                           const std::optional<AuthInput>& auth);

// Removes an inactive profile (never the only one) after the name was typed exactly: its
// database files, then the credential-store entries named after its accounts, connectors, AI
// models and MCP token, then its entry. The secret names are read before any file goes; when
// they cannot be read the command stops with the database error and removes nothing, so no
// secret is left behind without a profile to find it.
Status profile_delete(Profiles& profiles, std::string_view id, std::string_view confirm_name,
                      const std::optional<AuthInput>& auth);

// The credential-store entry names of a profile's secrets, from its database file (accounts,
// connectors, AI models, MCP token, each through keychain_entry_name). Db error when the file
// cannot be opened or read; a table the database does not have yet contributes nothing.
Result<std::vector<std::string>> profile_secret_entries(const std::filesystem::path& db_path,
                                                        std::string_view profile_id);

}  // namespace torvelle::profiles
