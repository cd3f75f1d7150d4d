#include "app/services.h"

namespace torvelle::app {

void progress_sink_install(Shell&) {}
void ai_settings_migrate() {}
Status updater_plugin_register(Shell&) { return {}; }
void update_check_loop_start() {}
Status tray_build(Shell&) { return {}; }
void tray_refresh() {}
void profile_tasks_start() {}
void mcp_server_start() {}
void digest_loop_start() {}
void sla_watch_loop_start() {}
void snooze_wake_loop_start() {}
void payment_reminder_loop_start() {}
void notification_actions_register(Shell&) {}
void auto_lock_loop_start() {}

}  // namespace torvelle::app
