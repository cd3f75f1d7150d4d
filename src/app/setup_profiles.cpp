#include "app/setup_profiles.h"

#include <memory>

#include "app/managed.h"
#include "app/services.h"
#include "platform/system_auth.h"
#include "profiles/active_store.h"
#include "profiles/profiles.h"
#include "store/store.h"

namespace torvelle::app {
namespace {
// Held from start_profiles until register_profile_objects hands them to the managed table.
std::shared_ptr<profiles::Profiles> g_profiles;
std::shared_ptr<store::Store> g_store;
}  // namespace

Result<ProfilesStart> start_profiles(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return AppError::io_errno(ec.value(), data_dir.string());
  std::unique_ptr<profiles::Profiles> opened = TV_TRY(profiles::profiles_open(data_dir, platform::make_system_auth()));
  g_profiles = std::move(opened);
  g_store = std::make_shared<store::Store>();

  ProfilesStart start;
  const std::string active = g_profiles->active_id();
  auto meta = profiles::profile_find(*g_profiles, active);
  if (meta && meta->is_protected && meta->ask_at_start) {
    // Unlocking asks for the password later; nothing is asked now.
    store::current_profile_id_set(active);
    return start;
  }
  Status s = profiles::open_active_profile_store(*g_profiles, *g_store, active);
  // A profile whose database cannot be opened or migrated starts locked instead of stopping the
  // program: the page shows the failure and the user can still switch to another profile.
  if (!s) {
    start.open_error = error_display(s.error());
    if (store::current_profile_id().empty()) store::current_profile_id_set(active);
  }
  start.opened = store::store_lock(*g_store).ok();
  if (start.opened) ai_settings_migrate();
  return start;
}

void register_profile_objects(const ProfilesStart&) {
  if (g_store) managed().manage(std::move(g_store));
  if (g_profiles) managed().manage(std::move(g_profiles));
}

}  // namespace torvelle::app
