/*
 * Defines the payment reminder starter as a no-op: no task starts.
 */
#include "app/services.h"

namespace torvelle::app {

void payment_reminder_loop_start(App&) {}

}  // namespace torvelle::app
