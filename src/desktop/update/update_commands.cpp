#include "desktop/update/update_commands.h"

#include "app/setup.h"
#include "lib/app.h"
#include "runtime/clock.h"
#include "desktop/update/http_updater.h"

namespace torvelle::update {

namespace {
AppError no_update_state() { return AppError::msg("UpdateState"); }
}  // namespace

Result<UpdateStatus> update_check_command(App& app) {
  if (!app.update) return no_update_state();
  HttpUpdater updater(updater_config());
  return run_update_check(*app.update, updater, true, app::data_dir_overridden(), app.store.get(),
                          runtime::clock().unix_seconds());
}

Result<UpdateStatus> update_install_command(App& app) {
  if (!app.update) return no_update_state();
  HttpUpdater updater(updater_config());
  return update_install(*app.update, updater);
}

}  // namespace torvelle::update
