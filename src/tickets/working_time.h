// Reply-time settings of an account and the working-time arithmetic over them.
// `Hours` is a working week (weekdays 1 = Monday ... 7 = Sunday, minutes after local midnight);
// `Settings` an account's reply deadlines. Stored settings never fail a reader: a damaged times
// map reads as empty, damaged hours as the default week. `WorkingTime` counts either working
// time in the machine's local zone (daylight-saving changes included) or, when off, plain
// elapsed seconds. Both loops skip whole weeks first, so any span costs a few weeks of days.
// Pure functions except sla_settings_load (connection under the caller's Store lock).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

struct Hours {
  std::vector<std::uint8_t> days{1, 2, 3, 4, 5};
  std::int64_t from = 480;
  std::int64_t to = 960;
  bool operator==(const Hours&) const = default;
};

// Minutes allowed per priority digit "0".."5", ordered by key.
using SlaTimes = std::map<std::string, std::int64_t>;

struct Settings {
  bool on = true;
  SlaTimes first;
  SlaTimes next;
  bool work_hours = true;
  Hours hours;
  bool notify = true;
};

struct WorkingTime {
  Hours hours;
  bool on = true;
};

// The longest reply time a map may give: one 365-day year, in minutes.
inline constexpr std::int64_t kMaxSlaMinutes = 525600;

// Drops days outside 1..7, sorts, removes repeats; refuses an empty week and hours outside
// 0 <= from < to <= 1440 (from at most 1439).
Result<Hours> work_hours_check(Hours h);
// Every key one digit "0".."5", every value 1..525600.
Result<SlaTimes> sla_times_check(SlaTimes times);
// first, next, then hours; the first failure.
Result<Settings> sla_settings_validate(Settings s);

// The JSON form of a working week: {"days":[..],"from":..,"to":..} or [days, from, to]; other
// keys ignored. None for a missing or wrongly typed member (no check of the values).
std::optional<Hours> hours_from_json(const Json& value);
// Stored working hours: any parse or check failure gives the default week.
Hours parse_work_hours(std::string_view text);
// A stored times map: an object of whole numbers; anything else reads as the empty map.
SlaTimes parse_sla_times(std::string_view text);

// The account's six reply-time columns; "no such account" for a missing row.
Result<Settings> sla_settings_load(store::Connection& conn, std::int64_t account_id);

// (to - from) x working days x 60.
std::int64_t working_seconds_per_week(const Hours& h);
// Working seconds inside [a, b).
std::int64_t working_seconds_between(const WorkingTime& rule, std::int64_t a, std::int64_t b);
// The instant at which `n` working seconds have passed after `t`.
std::int64_t add_working_seconds(const WorkingTime& rule, std::int64_t t, std::int64_t n);

}  // namespace torvelle::tickets
