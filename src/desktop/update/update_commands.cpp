/*
 * Serves update requests by pairing the app's shared update state with an HttpUpdater built for
 * that one call. Check and install fail at once when that state is absent. The automatic switch
 * lives in profiles.json and in the open profile's store: reading takes the first that has a
 * value, writing goes to both.
 */
#include "desktop/update/update_commands.h"

#include <string_view>

#include "desktop/update/http_updater.h"
#include "lib/app.h"
#include "lib/paths.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::update {

namespace {
constexpr std::string_view kUpdateAutoKey = "update_auto";

AppError no_update_state() { return AppError::msg("UpdateState"); }
}  // namespace

Result<UpdateStatus> update_check_command(App& app) {
  if (!app.update) return no_update_state();
  HttpUpdater updater(updater_config());
  return run_update_check(*app.update, updater, true, data_dir_overridden(), app.store.get(),
                          runtime::clock().unix_seconds());
}

Result<UpdateStatus> update_install_command(App& app) {
  if (!app.update) return no_update_state();
  HttpUpdater updater(updater_config());
  return update_install(*app.update, updater);
}

bool update_auto_get(App& app) {
  if (app.profiles) {
    if (auto set = profiles::app_settings_snapshot(*app.profiles).auto_update) return *set;
  }
  if (!app.store) return true;
  auto guard = store::store_lock(*app.store);
  if (!guard.ok()) return true;
  auto stored = store::settings_get(guard->conn(), kUpdateAutoKey);
  // A failed read and a missing key both count as on, so only a stored text reaches the
  // comparison, where an empty one also means on.
  if (!stored.ok() || !*stored) return true;
  return **stored != "0";
}

Result<bool> update_auto_set(App& app, profiles::Profiles& profiles, bool enabled) {
  // The whole settings record is copied and one field changed, so the save carries the other
  // fields along.
  profiles::AppSettings settings = profiles::app_settings_snapshot(profiles);
  settings.auto_update = enabled;
  TV_TRY(profiles::app_settings_save(profiles, std::move(settings)));
  // The older per-profile switch is kept in step with the app-wide one.
  if (app.store) {
    if (auto guard = store::store_lock(*app.store); guard.ok()) {
      (void)store::settings_set(guard->conn(), kUpdateAutoKey, enabled ? "1" : "0");
    }
  }
  return enabled;
}

}  // namespace torvelle::update
