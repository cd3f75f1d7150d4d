/*
 * Checks and reads an account's reply-time settings, and measures time in working seconds. Stored
 * texts pass through lenient parsers that fall back to defaults, while sla_settings_validate
 * refuses bad values with a message. The two counters, one between instants and one forward from
 * an instant, share a method: jump whole weeks using the weekly total, then walk the remaining
 * local days one by one.
 */
#include "tickets/working_time.h"

#include <algorithm>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"

namespace torvelle::tickets {

namespace {

constexpr std::int64_t kWeek = 604800;

AppError days_message() {
  return msg_error("Wybierz co najmniej jeden dzień pracy.", "Choose at least one working day.");
}
AppError hours_message() {
  return msg_error("Godziny pracy: początek musi być przed końcem.",
                   "Working hours: the start must be before the end.");
}
AppError times_message() {
  return msg_error("Czas odpowiedzi musi być dodatni i nie dłuższy niż rok.",
                   "Response times must be positive and at most a year.");
}

// An overflow needs both operands to have the same sign, so the sign of b alone tells which end
// was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Neither operand is zero when the product overflows, so differing signs mean a result below the
// minimum.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return r;
}

bool is_working_day(const Hours& h, std::int64_t day) {
  const int w = runtime::iso_weekday(day);
  return std::find(h.days.begin(), h.days.end(), static_cast<std::uint8_t>(w)) != h.days.end();
}

}  // namespace

Result<Hours> work_hours_check(Hours h) {
  // Bad days are dropped before the empty check, so a week of nothing but invalid days is refused.
  // Sorting must come before unique, which removes only adjacent repeats: {5, 1, 5, 9} becomes {1,
  // 5}.
  std::erase_if(h.days, [](std::uint8_t d) { return d < 1 || d > 7; });
  std::sort(h.days.begin(), h.days.end());
  h.days.erase(std::unique(h.days.begin(), h.days.end()), h.days.end());
  if (h.days.empty()) return days_message();
  // A negative start would reach the weekly arithmetic: the day starts no earlier than midnight.
  if (!(h.from >= 0 && h.from <= 1439 && h.to <= 1440 && h.from < h.to)) return hours_message();
  return h;
}

Result<SlaTimes> sla_times_check(SlaTimes times) {
  // An empty map passes: a priority without an entry is allowed.
  for (const auto& [key, minutes] : times) {
    if (key.size() != 1 || key[0] < '0' || key[0] > '5' || minutes < 1 || minutes > kMaxSlaMinutes)
      return times_message();
  }
  return times;
}

Result<Settings> sla_settings_validate(Settings s) {
  s.first = TV_TRY(sla_times_check(std::move(s.first)));
  s.next = TV_TRY(sla_times_check(std::move(s.next)));
  s.hours = TV_TRY(work_hours_check(std::move(s.hours)));
  return s;
}

std::optional<Hours> hours_from_json(const Json& value) {
  // The pointers stay null when the value has neither accepted shape, so a single test below
  // covers a wrong shape and a missing member alike.
  const Json* days = nullptr;
  const Json* from = nullptr;
  const Json* to = nullptr;
  if (value.is_array() && value.size() == 3) {
    days = &value[0];
    from = &value[1];
    to = &value[2];
  } else if (value.is_object()) {
    days = json_find(value, "days");
    from = json_find(value, "from");
    to = json_find(value, "to");
  }
  if (!days || !from || !to || !days->is_array()) return std::nullopt;
  Hours h;
  // A new Hours already holds Monday to Friday; without the clear, the days read would be added to
  // those.
  h.days.clear();
  for (const auto& d : *days) {
    auto n = json_as<std::uint8_t>(d, "days");
    if (!n.ok()) return std::nullopt;
    h.days.push_back(*n);
  }
  auto f = json_as<std::int64_t>(*from, "from");
  auto t = json_as<std::int64_t>(*to, "to");
  if (!f.ok() || !t.ok()) return std::nullopt;
  h.from = *f;
  h.to = *t;
  return h;
}

// Unlike hours_from_json, this also checks the values: hours from 960 to 480 parse well but fail
// the check, and the result is Monday to Friday, 480 to 960.
Hours parse_work_hours(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok()) return Hours{};
  auto h = hours_from_json(*parsed);
  if (!h) return Hours{};
  auto checked = work_hours_check(std::move(*h));
  if (!checked.ok()) return Hours{};
  return std::move(checked).value();
}

SlaTimes parse_sla_times(std::string_view text) {
  auto parsed = json_parse_strict(text);
  if (!parsed.ok() || !parsed->is_object()) return {};
  SlaTimes out;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    auto v = json_as<std::int64_t>(it.value(), it.key());
    // One unreadable value discards the whole map, not just its entry. Keys and ranges are left to
    // sla_times_check.
    if (!v.ok()) return {};
    out[it.key()] = *v;
  }
  return out;
}

Result<Settings> sla_settings_load(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::int64_t, std::string, std::int64_t>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn, "SELECT sla_on, sla, sla_next, sla_work, work_hours, sla_notify FROM accounts WHERE id = ?1", account_id));
  if (!row) return msg_error("nie ma takiego konta", "no such account");
  const auto& [on, first, next, work, hours, notify] = *row;
  // The reply clock loads these for every ticket it recomputes (a large state-sync merge: tens of
  // thousands in a row), while the stored texts hardly ever change: the last texts read on this
  // thread are kept with what they parse to.
  struct Parsed {
    std::string first, next, hours;
    SlaTimes first_times, next_times;
    Hours work_hours;
  };
  // Being per thread, the kept copy needs no lock. It is compared by text, not by account, so
  // accounts with equal texts share it and an edited text is parsed again. The three flags are
  // taken fresh from the row.
  thread_local std::optional<Parsed> last;
  if (!last || last->first != first || last->next != next || last->hours != hours) {
    last = Parsed{first, next, hours, parse_sla_times(first), parse_sla_times(next), parse_work_hours(hours)};
  }
  Settings s;
  s.on = on != 0;
  s.first = last->first_times;
  s.next = last->next_times;
  s.work_hours = work != 0;
  s.hours = last->work_hours;
  s.notify = notify != 0;
  return s;
}

// The default week gives 480 minutes x 5 days x 60 = 144000. Both counters treat a result of zero
// or less as no usable week and count plain seconds.
std::int64_t working_seconds_per_week(const Hours& h) {
  return sat_mul(sat_mul(h.to - h.from, static_cast<std::int64_t>(h.days.size())), 60);
}

std::int64_t working_seconds_between(const WorkingTime& rule, std::int64_t a, std::int64_t b) {
  if (a >= b) return 0;
  const std::int64_t per_week = working_seconds_per_week(rule.hours);
  if (!rule.on || per_week <= 0) return b - a;
  std::int64_t total = 0;
  // Whole weeks count alike whatever their days hold; what is left is 7 to 14 days.
  while (b - a > 2 * kWeek) {
    // One week is held back so that the day walk handles both partial ends. For 30 days, 30 / 7 -
    // 1 = 3 weeks are skipped and 9 days are left.
    const std::int64_t k = (b - a) / kWeek - 1;
    a += k * kWeek;
    total += k * per_week;
  }
  const std::int64_t last = runtime::local_day_of(b);
  // The last day is included because b may fall within its working hours.
  for (std::int64_t d = runtime::local_day_of(a); d <= last; ++d) {
    if (!is_working_day(rule.hours, d)) continue;
    auto s = runtime::local_instant(d, rule.hours.from);
    auto e = runtime::local_instant(d, rule.hours.to);
    if (!s || !e) continue;
    // Clips the day's hours to [a, b); the zero covers a day that closes before a or opens after
    // b. From 15:00 to 09:00 the next working day, with hours 08:00 to 16:00, each day adds 3600.
    total += std::max<std::int64_t>(0, std::min(*e, b) - std::max(*s, a));
  }
  return total;
}

std::int64_t add_working_seconds(const WorkingTime& rule, std::int64_t t, std::int64_t n) {
  if (n <= 0) return t;
  const std::int64_t per_week = working_seconds_per_week(rule.hours);
  if (!rule.on || per_week <= 0) return sat_add(t, n);
  std::int64_t cursor = t;
  if (n > 2 * per_week) {
    // Leaves at least one week's worth of work and less than two. With 144000 a week, n = 400000
    // gives k = 1, moves the cursor one week and leaves 256000.
    const std::int64_t k = n / per_week - 1;
    cursor = sat_add(t, sat_mul(k, kWeek));
    n -= k * per_week;
  }
  const std::int64_t first = runtime::local_day_of(cursor);
  // At most two weeks' worth is left here, so 21 days are enough even when the first is partly
  // over.
  for (std::int64_t d = first; d < first + 21; ++d) {
    if (!is_working_day(rule.hours, d)) continue;
    auto s = runtime::local_instant(d, rule.hours.from);
    auto e = runtime::local_instant(d, rule.hours.to);
    if (!s || !e) continue;
    const std::int64_t m = std::max(cursor, *s);
    if (m >= *e) continue;
    // An amount that ends exactly at closing time gives that closing time, not the next opening.
    // Starting at 15:00 with 7200 to add and closing at 16:00, 3600 is used today and the rest
    // ends an hour after the next opening.
    if (*e - m >= n) return m + n;
    n -= *e - m;
  }
  // Reached when the walked days could not hold the rest, for instance because local_instant gave
  // nothing for some; what remains is added as plain seconds.
  return sat_add(cursor, n);
}

}  // namespace torvelle::tickets
