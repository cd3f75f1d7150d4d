/*
 * Turns a period request into the two date ranges a report compares. period_input_from_json checks
 * the shape of the request, and resolve_period then checks the kind and the dates and does the
 * calendar work. That work is done on whole day numbers, so clock changes cannot shift a range.
 * day_start is the step from a day number to an instant, and callers apply it after the ranges are
 * settled. The functions share no state.
 */
#include "reports/period.h"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/local_time.h"

namespace torvelle::reports {

namespace {

// Day 0 is 1970-01-01 and day 31 is 1970-02-01; day_of is the inverse.
date::year_month_day ymd_of(std::int64_t day) {
  return date::year_month_day{date::sys_days{date::days{day}}};
}

std::int64_t day_of(const date::year_month_day& ymd) {
  return date::sys_days{ymd}.time_since_epoch().count();
}

Result<std::optional<std::string>> optional_text(const Json& v, std::string_view what) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return AppError::msg(std::string(what) + ": expected a text or null");
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

// Both forms are reduced to the same three pointers into `value`, so the type checks below are
// written once. An unknown kind, or a custom period without dates, passes here and is refused by
// resolve_period.
Result<PeriodInput> period_input_from_json(const Json& value) {
  PeriodInput p;
  const Json* kind = nullptr;
  const Json* from = nullptr;
  const Json* to = nullptr;
  if (value.is_object()) {
    auto k = value.find("kind");
    if (k == value.end()) return AppError::msg("kind: missing");
    kind = &*k;
    if (auto f = value.find("from"); f != value.end()) from = &*f;
    if (auto t = value.find("to"); t != value.end()) to = &*t;
  } else if (value.is_array()) {
    if (value.empty() || value.size() > 3) return AppError::msg("expected one to three elements");
    kind = &value[0];
    if (value.size() > 1) from = &value[1];
    if (value.size() > 2) to = &value[2];
  } else {
    return AppError::msg("expected an object or an array");
  }
  if (!kind->is_string()) return AppError::msg("kind: expected a text");
  p.kind = kind->get<std::string>();
  if (from) p.from = TV_TRY(optional_text(*from, "from"));
  if (to) p.to = TV_TRY(optional_text(*to, "to"));
  return p;
}

std::int64_t day_start(std::int64_t day) {
  // A wall-clock reading counted in seconds, not yet an instant; local_info maps it through the
  // zone. One hour east of UTC, day 1 reads 86400 and begins at 82800.
  const std::int64_t midnight = day * 86400;
  runtime::LocalMatch m = runtime::local_info(midnight);
  if (m.kind != runtime::LocalMatch::Nonexistent) return m.first;
  m = runtime::local_info(midnight + 3600);
  if (m.kind != runtime::LocalMatch::Nonexistent) return m.first;
  return 0;
}

std::string day_text(std::int64_t day) {
  const auto ymd = ymd_of(day);
  char buf[32];
  const int y = static_cast<int>(ymd.year());
  const unsigned mo = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  // The sign takes up one place of the printf width, so a negative year needs width 5 to keep four
  // digits: -5 gives "-0005".
  std::snprintf(buf, sizeof buf, y >= 0 ? "%04d-%02u-%02u" : "%05d-%02u-%02u", y, mo, d);
  return buf;
}

std::optional<std::int64_t> day_parse(std::string_view text) {
  // Takes digits from the front of `text` up to the limit. The limit keeps the value within an
  // int, so the from_chars result needs no check. A surplus digit stays in `text` and fails the
  // next test: in "2024-001-5" the month takes "00" and "1" stands where "-" is expected.
  auto number = [&](std::size_t max_digits, int& out) -> bool {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return false;
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
  };
  int y = 0, m = 0, d = 0;
  // True for either sign, since both are skipped; `minus` decides whether the year is negated.
  bool negative = !text.empty() && (text.front() == '-' || text.front() == '+');
  bool minus = negative && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (!number(6, y)) return std::nullopt;
  if (text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  if (!number(2, m)) return std::nullopt;
  if (text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  if (!number(2, d) || !text.empty()) return std::nullopt;
  date::year_month_day ymd{date::year{minus ? -y : y}, date::month{static_cast<unsigned>(m)},
                           date::day{static_cast<unsigned>(d)}};
  // Digits alone do not make a date: 2023-02-29 and month 13 stop here, before day_of converts
  // them.
  if (!ymd.ok()) return std::nullopt;
  return day_of(ymd);
}

std::int64_t first_of_month(std::int64_t day) {
  const auto ymd = ymd_of(day);
  return day_of(ymd.year() / ymd.month() / date::day{1});
}

std::int64_t first_of_previous_month(std::int64_t day) {
  const auto ymd = ymd_of(day);
  // The month is subtracted from a year and month without a day, because 31 March minus a month
  // would name 31 February. January steps back to December of the year before.
  const date::year_month ym = ymd.year() / ymd.month() - date::months{1};
  return day_of(ym / date::day{1});
}

std::int64_t last_of_month(std::int64_t day) {
  const auto ymd = ymd_of(day);
  return day_of(ymd.year() / ymd.month() / date::last);
}

Result<std::int64_t> parse_range_date(const std::optional<std::string>& text) {
  std::optional<std::int64_t> day;
  if (text) day = day_parse(unicode::trim(*text));
  if (!day) return AppError::msg(i18n::tr("Podaj daty zakresu (od i do).", "Enter the range dates (from and to)."));
  return *day;
}

Result<ResolvedPeriod> resolve_period(const PeriodInput& period, std::int64_t today) {
  // ISO weekdays run from 1 for Monday to 7 for Sunday, so a Wednesday goes back two days and a
  // Monday none.
  const std::int64_t monday = today - (runtime::iso_weekday(today) - 1);
  ResolvedPeriod r;
  const std::string& k = period.kind;
  if (k == "thisWeek") {
    // The running week stops at today, and the previous range stops at the same weekday, so Monday
    // to Wednesday is compared with Monday to Wednesday.
    r.current = {monday, today};
    r.previous = {monday - 7, today - 7};
  } else if (k == "lastWeek") {
    r.current = {monday - 7, monday - 1};
    r.previous = {monday - 14, monday - 8};
  } else if (k == "thisMonth") {
    const std::int64_t first = first_of_month(today);
    const std::int64_t prev_first = first_of_previous_month(today);
    r.current = {first, today};
    // The same number of days into the previous month, capped at its end. On 31 March 2023 the
    // offset is 30 days, which from 1 February would reach 3 March, so the range ends on 28
    // February.
    r.previous = {prev_first, std::min(prev_first + (today - first), last_of_month(prev_first))};
  } else if (k == "lastMonth") {
    const std::int64_t prev_first = first_of_previous_month(today);
    r.current = {prev_first, last_of_month(prev_first)};
    const std::int64_t before = first_of_previous_month(prev_first);
    r.previous = {before, last_of_month(before)};
  } else if (k == "custom") {
    const std::int64_t from = TV_TRY(parse_range_date(period.from));
    const std::int64_t to = TV_TRY(parse_range_date(period.to));
    if (to < from) {
      return AppError::msg(i18n::tr("Początek zakresu musi być przed jego końcem.",
                                    "The start of the range must be before its end."));
    }
    // One less than the number of days, as both ends count. The whole of 2024 gives 365 here and
    // is accepted as 366 days.
    const std::int64_t n = to - from;
    if (n >= 366) {
      return AppError::msg(
          i18n::tr("Zakres raportu może mieć najwyżej 366 dni.", "The report range can be at most 366 days."));
    }
    r.current = {from, to};
    // The same number of days, ending just before `from`: days 10 to 14 give n = 4 and the
    // previous range 5 to 9.
    r.previous = {from - (n + 1), from - 1};
  } else {
    return AppError::msg(i18n::tr("nieznany okres raportu", "unknown report period"));
  }
  return r;
}

}  // namespace torvelle::reports
