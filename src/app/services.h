// Seams for the services of later subsystems that the desktop start-up registers or starts and
// that src/services/ does not hold yet. Each does nothing until its subsystem replaces it; the
// line above each says which one does. Main thread; the task starters return at once.
#pragma once

#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle {
struct App;
}

namespace torvelle::app {

// AI text services and bills: the payment reminders.
void payment_reminder_loop_start(App& app);

}  // namespace torvelle::app
