// The background update checks: at start the last successful check is read back from the open
// profile; after 20 s, and then every 900 s on the injectable clock, a pass checks when automatic
// updates are on, the back-off rule allows it and the last success is old enough (an hour for the
// first pass, four hours later, half an hour after the computer slept, noticed as a gap of more
// than 1,800 s between passes). The main window gaining the focus checks too, at most once an
// hour. Not in test-data runs. The loop and the focus check run as tasks; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "runtime/clock.h"
#include "desktop/update/update_check.h"

namespace torvelle {
struct App;
}

namespace torvelle::update {

// "update_last_ok" of the open profile into last_ok and lastChecked, announced; nothing for a
// locked profile, a missing key or a text that is not a signed decimal integer.
void update_last_ok_restore(App& app);

// One pass's decision at `now`: notes the wake-up (a gap of more than 1,800 s since the last one
// clears the failures and marks the pass resumed), then whether it checks.
bool update_pass_due(UpdateState& state, bool first_pass, bool auto_enabled, std::int64_t now);

// The loop; returns only when `stop` is requested.
void update_loop(App& app, Updater& updater, std::stop_token stop, runtime::Clock& clock = runtime::clock());
// Start-up: the loop as a task with the process updater (only when not on test data).
void update_check_loop_start(App& app);

// The main window gained the focus: a check in the background unless held back.
void update_focus_trigger(App& app);

}  // namespace torvelle::update
