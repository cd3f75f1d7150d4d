/*
 * Turns report figures and timestamps into display strings, choosing between English and Polish
 * wording through report_label. The date formatters consult english() themselves, so each UI
 * language other than English gets the dotted, day-first form, German included. report_metric_rows
 * pairs the figures of two periods as typed values rather than text, which leaves durations and
 * ratios to be formatted by whoever consumes the rows; ratio_percent does the arithmetic for the
 * ratios.
 */
#include "reports/texts.h"

#include <date/date.h>
#include <date/tz.h>

#include <cmath>
#include <cstdio>

#include "i18n/i18n.h"
#include "runtime/local_time.h"

namespace torvelle::reports {

namespace {

bool english() { return i18n::ui_language() == i18n::kEnglish; }

}  // namespace

std::string report_label(std::string_view english_text, std::string_view polish) {
  // i18n::tr is given the Polish form first, the reverse of this function's own parameters. Both
  // have the same type, so a swap would compile unnoticed.
  return i18n::tr(polish, english_text);
}

std::string report_date_text(std::string_view day) {
  const auto parsed = day_parse(day);
  if (!parsed) return std::string(day);
  // Turns the day count back into calendar fields: "2024-03-05" becomes 03/05/2024 in English and
  // 05.03.2024 otherwise.
  const date::year_month_day ymd{date::sys_days{date::days{*parsed}}};
  char buf[40];
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  if (english()) {
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", m, d, y);
  } else {
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04d", d, m, y);
  }
  return buf;
}

std::string report_period_text(const PeriodFigures& f) {
  if (f.from == f.to) return report_date_text(f.from);
  return report_date_text(f.from) + " \u2013 " + report_date_text(f.to);
}

std::string report_datetime_text(std::int64_t t) {
  // Beyond the years the calendar writes with four or five digits.
  constexpr std::int64_t kLimit = 8'000'000'000'000LL;
  if (t > kLimit || t < -kLimit) return {};
  std::int64_t offset = 0;
  // Without a zone the offset stays 0, and the time is shown in UTC.
  if (const auto* z = runtime::local_zone()) {
    offset = z->get_info(date::sys_seconds{std::chrono::seconds(t)}).offset.count();
  }
  const std::int64_t local = t + offset;
  // Rounds down for moments before 1970, where plain division would round towards zero and leave
  // negative seconds. For local = -1 the day is -1 and secs is 86399, shown as 23:59.
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const std::int64_t secs = local - day * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  char buf[64];
  const int y = static_cast<int>(ymd.year());
  const unsigned m = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  const int hh = static_cast<int>(secs / 3600);
  const int mm = static_cast<int>(secs % 3600 / 60);
  if (english()) {
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d %02d:%02d", m, d, y, hh, mm);
  } else {
    std::snprintf(buf, sizeof buf, "%02u.%02u.%04d %02d:%02d", d, m, y, hh, mm);
  }
  return buf;
}

std::string report_account_label(const Report& r) {
  if (!r.account_name) return report_label("All accounts", "Wszystkie konta");
  return *r.account_name;
}

// Matches the source strings that report_topics sets; "category", "none" and anything else fall
// through to the last title.
std::string report_topics_title(std::string_view source) {
  if (source == "label") return report_label("Top topics (mail categories)", "Najczęstsze tematy (kategorie poczty)");
  if (source == "words") return report_label("Most frequent words in subjects", "Najczęstsze słowa w tematach");
  return report_label("Top topics (categories)", "Najczęstsze tematy (kategorie)");
}

std::string report_time_basis_note(bool work_hours) {
  if (work_hours) {
    return report_label("Times count working hours from the reply deadline settings.",
                        "Czasy liczone w godzinach pracy z ustawień terminu odpowiedzi.");
  }
  return report_label("Times count around the clock.", "Czasy liczone całą dobę.");
}

// Both sides of a row hold the same alternative of MetricValue, so current and previous can be
// compared without handling mixed kinds. A new row should keep to that.
std::vector<MetricRow> report_metric_rows(const Report& r) {
  const PeriodFigures& c = r.current;
  const PeriodFigures& p = r.previous;
  std::vector<MetricRow> rows;
  rows.push_back({report_label("New tickets", "Nowe zgłoszenia"), CountValue{c.new_tickets},
                  CountValue{p.new_tickets}, Trend::Neutral});
  rows.push_back({report_label("Closed tickets", "Zamknięte zgłoszenia"), CountValue{c.closed}, CountValue{p.closed},
                  Trend::HigherIsBetter});
  rows.push_back({report_label("New tickets we answered", "Nowe z naszą odpowiedzią"), CountValue{c.answered},
                  CountValue{p.answered}, Trend::HigherIsBetter});
  rows.push_back({report_label("First response — average", "Pierwsza odpowiedź — średnio"),
                  DurationValue{c.first_response_avg}, DurationValue{p.first_response_avg}, Trend::LowerIsBetter});
  rows.push_back({report_label("First response — median", "Pierwsza odpowiedź — mediana"),
                  DurationValue{c.first_response_median}, DurationValue{p.first_response_median},
                  Trend::LowerIsBetter});
  rows.push_back({report_label("Time to close — average", "Do zamknięcia — średnio"), DurationValue{c.close_avg},
                  DurationValue{p.close_avg}, Trend::LowerIsBetter});
  rows.push_back({report_label("Time to close — median", "Do zamknięcia — mediana"), DurationValue{c.close_median},
                  DurationValue{p.close_median}, Trend::LowerIsBetter});
  // Carries both numbers instead of a percentage, so "nothing measured" stays distinct from "none
  // on time".
  rows.push_back({report_label("Replies on time", "Odpowiedzi w terminie"), RatioValue{c.reply_on_time, c.reply_measured},
                  RatioValue{p.reply_on_time, p.reply_measured}, Trend::HigherIsBetter});
  return rows;
}

std::optional<std::int64_t> ratio_percent(const RatioValue& v) {
  if (v.measured < 1) return std::nullopt;
  // Converts to double before dividing, since integer division would give 0 for any share below
  // one. 2 of 3 gives 67, and 1 of 8 gives 12.5, which rounds to 13.
  return static_cast<std::int64_t>(
      std::round(static_cast<double>(v.on_time) / static_cast<double>(v.measured) * 100.0));
}

}  // namespace torvelle::reports
