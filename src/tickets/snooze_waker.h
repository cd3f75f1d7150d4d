// The snooze waker: one task for the whole process that follows whichever profile is active.
// Every 30 seconds (counted from the end of the previous pass) it reminds of message and ticket
// snoozes whose time has come, once per snooze time (the notified marks), and at most every six
// hours deletes cleared message snoozes older than 30 days. Its last clean-up time is one value
// for the process, kept in SnoozeWaker. A pass holds the Store lock only for its database steps;
// the event and the reminders go out after it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "lib/notify.h"

namespace torvelle {
struct App;
}

namespace torvelle::tickets {

inline constexpr std::int64_t kSnoozeCleanupEvery = 21600;
inline constexpr std::int64_t kSnoozeKeepCleared = 2592000;

struct SnoozeWaker {
  std::int64_t last_cleanup = 0;  // Unix seconds; 0 so the first pass cleans up
  // Where the reminders go: the desktop notifications (tests record them instead).
  std::function<void(std::string_view profile_id, const std::vector<notify::NotifyItem>&)> show =
      [](std::string_view profile_id, const std::vector<notify::NotifyItem>& items) {
        notify::notify_show(profile_id, items);
      };
};

// One pass on the active profile (nothing while it is locked).
void snooze_wake_pass(App& app, SnoozeWaker& waker);
// Passes until `stop` is requested, the first 30 seconds after the start.
void snooze_waker(App& app, std::stop_token stop);
// Starts snooze_waker as a process task (the setup sequence, once).
void snooze_wake_loop_start(App& app);

}  // namespace torvelle::tickets
