#include "app/services.h"

namespace torvelle::app {

void app_menu_relabel(App&) {}
void payment_reminder_loop_start(App&) {}

}  // namespace torvelle::app
