/*
 * Creates a profile: checks the name, draws an unused id, builds the database, and only then
 * lists, saves and announces the entry. A failure while the database is made thus leaves no entry
 * pointing at it, though a folder may remain, which the id draw avoids.
 */
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "profiles/profile_commands.h"
#include "profiles/profiles.h"
#include "profiles/secure_random.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::profiles {
namespace {

constexpr std::array<const char*, 7> kPalette = {"#2563eb", "#16a34a", "#9333ea", "#ea580c",
                                                 "#db2777", "#0891b2", "#4b5563"};
// A free id is all but certain on the first draw; the bound only keeps a broken random source
// from spinning forever.
constexpr int kIdAttempts = 64;

}  // namespace

Result<std::string> profile_id_draw(const Profiles& profiles, const RandomSource& random) {
  for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
    std::array<std::uint8_t, 4> bytes{};
    TV_TRY(random(bytes));
    // Exactly "p", eight hex digits and the terminator: bytes 0a 1b 2c 3d give "p0a1b2c3d".
    char id[10];
    std::snprintf(id, sizeof id, "p%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    bool listed = profiles.with_registry([&](const Registry& r) {
      for (const auto& p : r.profiles)
        if (p.id == id) return true;
      return false;
    });
    std::error_code ec;
    // An error while looking for the folder counts as taken, so the id is dropped and another
    // drawn.
    if (!listed && !std::filesystem::exists(profiles.data_dir() / "profiles" / id, ec) && !ec) return std::string(id);
  }
  return AppError::io("AlreadyExists", "no free profile id");
}

Result<ProfileView> profile_create(Profiles& profiles, const ProfilePatch& input) {
  auto name = TV_TRY(profile_name_check(profiles, input.name, std::nullopt));
  auto id = TV_TRY(profile_id_draw(profiles, secure_random));
  std::size_t count = profiles.with_registry([](const Registry& r) { return r.profiles.size(); });

  ProfileMeta meta;
  meta.id = id;
  meta.name = std::move(name);
  // Colours follow the list size before the append: the second profile gets index 1, and the
  // eighth wraps to 0.
  meta.color = input.color ? *input.color : kPalette[count % kPalette.size()];
  meta.emoji = input.emoji ? *input.emoji : std::string();
  meta.is_protected = false;
  meta.ask_at_start = input.ask_at_start.value_or(true);
  meta.auto_lock_minutes = input.auto_lock_minutes.value_or(0);
  meta.created_at = runtime::clock().unix_seconds();

  auto path = TV_TRY(profile_db_path(profiles, id));
  {
    // The inner scope ends this connection before the profile is listed, where others can find and
    // open it.
    auto conn = TV_TRY(store::open_store(path));
    // A new profile uses the AI model settings shared by all profiles.
    TV_TRY(store::settings_set(conn, "ai.mode", "shared"));
  }

  profiles.with_registry([&](Registry& r) { r.profiles.push_back(meta); });
  TV_TRY(registry_write(profiles));
  auto view = profile_view(meta, profiles.active_id());
  emit_event(kProfilesListChanged, Json(nullptr));
  return view;
}

}  // namespace torvelle::profiles
