// Payment reminders: one process-wide task that, for the active profile, raises a desktop
// notification for each open To-pay item coming due within the list's remindDays, on its due
// day and during the first three days after it (an item found later is only marked). Two marker
// columns remember for which due date each reminder was given, so a moved due date is reminded
// again. A pass's markers are committed together only when the whole pass got through, so a
// failed pass leaves every item to the next one. Passes run from 08:00 local time, the first 60 s
// after the start and then 600 s after the end of each. Any thread; the task runs on the runtime.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/notify.h"
#include "lib/error.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::bills {

struct ReminderRow {
  std::int64_t id = 0;
  std::string due, issuer;
  std::optional<std::int64_t> amount;
  std::string currency, doc_number, reminded_before, reminded_due;
};
Result<ReminderRow> reminder_row_read(const store::Statement& row);

// "Issuer · 1 234,56 PLN · FV/7/2025" in the UI language (no-break spaces between thousands).
std::string reminder_line(std::string_view issuer, std::optional<std::int64_t> amount, std::string_view currency,
                          std::string_view doc_number);

// One pass on a connection: marks the items and returns the notifications (none before 08:00
// local time at `now`, none with notify.level off). The caller commits the markers.
Result<std::vector<notify::NotifyItem>> payment_reminders_collect(store::Connection& conn, std::int64_t now);
// One pass of the running program on the active profile, notifications included.
void payment_reminder_pass(App& app);
// The task body; returns only when stopped.
void payment_reminder_task(App& app, std::stop_token stop);
// Started once by the desktop start-up.
void payment_reminder_loop_start(App& app);

}  // namespace torvelle::bills
