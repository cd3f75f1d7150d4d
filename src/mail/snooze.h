// Snooze presets (in 3 hours, this evening, tomorrow morning, on Monday, in a week) turned into
// instants in the machine's local zone, their labels, and the unread condition that leaves out
// snoozed messages. Pure except mail_snooze_filter_sql, which reads on a connection the caller
// holds under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mail {

enum class SnoozePreset : std::uint8_t { Later = 0, Evening = 1, Tomorrow = 2, Monday = 3 };

struct SnoozeUntil {
  bool available = true;  // false only for an evening less than 30 minutes ahead
  std::int64_t until = 0;
};

SnoozeUntil snooze_until_preset(SnoozePreset kind, std::int64_t now);
// The `week` preset the rule actions use: the local date seven days ahead at 09:00.
std::int64_t snooze_week_instant(std::int64_t now);
// "za 3 godziny" / "in 3 hours" ...; any key but later, evening, tomorrow, monday is "in a week".
std::string snooze_preset_label(std::string_view key);

// The unread-and-not-snoozed condition over a message row aliased `m`; "m.seen = 0" when no
// snooze is set at all. Messages in trash or junk never count as snoozed.
Result<std::string> mail_snooze_filter_sql(store::Connection& conn);

}  // namespace torvelle::mail
