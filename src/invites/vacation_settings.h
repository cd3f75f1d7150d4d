// Automatic-reply settings: one `vacation` row per account, the Settings record the front end
// edits, the row as held in memory and the view returned to the front end, with the date-window
// test that says whether a reply is active on a calendar day.
// The readers and writers take a connection the caller holds under the Store lock and never lock
// themselves; the rest is pure. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::invites {

using Day = std::chrono::year_month_day;

// What the user edits. On input a JSON object with camelCase keys or an array of the seven
// values in this order.
struct Settings {
  bool enabled = false;
  std::string start;
  std::string end;
  std::string subject;
  std::string body;
  std::int64_t days = 4;
  bool known_only = false;
  bool operator==(const Settings&) const = default;
};

// One stored row. The first seven fields are the Settings; mode, server_on, server_dates and
// note belong to the server synchronisation; enabled_at is the last switch from off to on.
struct VacationRow {
  bool enabled = false;
  std::string start_date;
  std::string end_date;
  std::string subject;
  std::string body;
  std::int64_t days = 4;
  bool known_only = false;
  std::string mode;  // "server", "app" or "" while undecided
  bool server_on = false;
  bool server_dates = false;
  std::int64_t enabled_at = 0;
  std::string note;
  bool operator==(const VacationRow&) const = default;

  Settings settings() const { return {enabled, start_date, end_date, subject, body, days, known_only}; }
};

struct VacationView {
  Settings settings;
  std::string mode;
  std::optional<std::string> note;
  bool active_now = false;
};

// Reads an object (unknown keys ignored; `enabled` required, the others defaulted) or an array
// of seven values. Type, length and missing-field failures are Msg errors naming the field.
Result<Settings> settings_from_json(const Json& value);
Json settings_to_json(const Settings& s);
Json to_json(const VacationView& view);

// The stored row, or the defaults when the account has none.
Result<VacationRow> vacation_load(store::Connection& conn, std::int64_t account_id);
// Writes all twelve columns; then, unless the row is on outside server mode, empties the
// account's reply queue: a disabled or server-side reply leaves nothing for the program.
Status vacation_store(store::Connection& conn, std::int64_t account_id, const VacationRow& row);

// A "%Y-%m-%d" day of the trimmed text, or none when it is empty or no valid date.
std::optional<Day> parse_day(std::string_view text);
std::string format_day(const Day& day);

// Whether the row's window holds the day; an empty or unparsable bound is no bound. Ignores
// `enabled`.
bool active_on(const VacationRow& row, const Day& day);
// The local calendar date of an instant (the machine's offset at that instant); out of range:
// today.
Day local_date_of(std::int64_t unix_seconds);
// Today's local date on the process clock.
Day today_local();

VacationView vacation_view(const VacationRow& row, const Day& today);

}  // namespace torvelle::invites
