// Report periods: the period argument of the report commands, local calendar dates as day
// numbers (days since 1970-01-01 in the machine's local zone, as src/runtime/local_time.h counts
// them), the instant at which a local day begins, and the current and previous date ranges of a
// period kind. A range always includes both end dates. Pure functions over the tz database, safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::reports {

struct PeriodInput {
  std::string kind;  // "thisWeek", "lastWeek", "thisMonth", "lastMonth", "custom"
  std::optional<std::string> from;
  std::optional<std::string> to;
};

// An object {"kind", "from", "to"} (from/to missing or null = absent, other keys ignored) or an
// array of one to three elements in that order. The error text says what is wrong.
Result<PeriodInput> period_input_from_json(const Json& value);

// First and last local day, both included.
struct DateRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  bool operator==(const DateRange&) const = default;
};

struct ResolvedPeriod {
  DateRange current;
  DateRange previous;
};

// The instant local `day` begins: its midnight; local 01:00 when midnight is skipped by a clock
// change; the earlier instant when midnight occurs twice; 0 when neither exists.
std::int64_t day_start(std::int64_t day);

// "YYYY-MM-DD" of a day number.
std::string day_text(std::int64_t day);
// A day number from "%Y-%m-%d" (year, month 1..2 digits, day 1..2 digits, a real date); none for
// anything else.
std::optional<std::int64_t> day_parse(std::string_view text);

std::int64_t first_of_month(std::int64_t day);
std::int64_t first_of_previous_month(std::int64_t day);
std::int64_t last_of_month(std::int64_t day);

// A custom range's end: trimmed and parsed; missing or unreadable gives "Enter the range dates
// (from and to)." in the UI language.
Result<std::int64_t> parse_range_date(const std::optional<std::string>& text);

// The ranges of `period` seen from local `today`; the period messages of the report on failure.
Result<ResolvedPeriod> resolve_period(const PeriodInput& period, std::int64_t today);

}  // namespace torvelle::reports
