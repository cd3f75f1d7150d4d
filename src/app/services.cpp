#include "app/services.h"

namespace torvelle::app {

Status updater_plugin_register(Shell&) { return {}; }
void update_check_loop_start(App&) {}
Status tray_build(App&) { return {}; }
void tray_menu_rebuild(App&) {}
void app_menu_relabel(App&) {}
void digest_loop_start(App&) {}
void notification_actions_register(App&) {}
void payment_reminder_loop_start(App&) {}

}  // namespace torvelle::app
