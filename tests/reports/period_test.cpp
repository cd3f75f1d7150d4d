/*
 * Checks how a report period becomes a current and a previous range of civil days, how a day maps
 * to a UTC instant, and how the period is read from JSON. Today is passed in as a day number, so
 * the range tests do not depend on the clock. The refusal test changes the UI language and the
 * day-start test the local zone; both are shared state, and each test sets what it needs before
 * calling the code.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "reports/period.h"
#include "reports_fixture.h"
#include "runtime/local_time.h"

namespace torvelle::reports::test {
namespace {

// Both ends of a range are included, so a single day has equal ends.
struct PeriodCase {
  const char* name;
  std::int64_t today;
  PeriodInput input;
  DateRange current;
  DateRange previous;
};

std::int64_t d(int y, int m, int day) { return civil_day(y, m, day); }

TEST(ReportPeriod, RangesOfEveryKind) {
  i18n::set_ui_language(i18n::kEnglish);
  // Weeks start on Monday. An unfinished week or month is compared with the same stretch one week
  // or month earlier, cut where that month is shorter: 1 to 31 March against 1 to 28 February.
  // Finished ones are compared with the whole week or month before. A custom range is compared
  // with as many days directly before it, so the 366 days of 2024 reach back to 2022-12-31,
  // because 2023 has 365.
  const PeriodCase cases[] = {
      {"thisWeek on a Monday is that day alone", d(2025, 6, 2), {"thisWeek", {}, {}},
       {d(2025, 6, 2), d(2025, 6, 2)}, {d(2025, 5, 26), d(2025, 5, 26)}},
      {"thisWeek on a Wednesday", d(2025, 6, 4), {"thisWeek", {}, {}}, {d(2025, 6, 2), d(2025, 6, 4)},
       {d(2025, 5, 26), d(2025, 5, 28)}},
      {"thisWeek on a Sunday", d(2025, 6, 8), {"thisWeek", {}, {}}, {d(2025, 6, 2), d(2025, 6, 8)},
       {d(2025, 5, 26), d(2025, 6, 1)}},
      {"lastWeek", d(2025, 6, 4), {"lastWeek", {}, {}}, {d(2025, 5, 26), d(2025, 6, 1)},
       {d(2025, 5, 19), d(2025, 5, 25)}},
      {"thisMonth on 31 March stops the previous range at February's end", d(2025, 3, 31), {"thisMonth", {}, {}},
       {d(2025, 3, 1), d(2025, 3, 31)}, {d(2025, 2, 1), d(2025, 2, 28)}},
      {"thisMonth on a 1st is one day each", d(2025, 3, 1), {"thisMonth", {}, {}}, {d(2025, 3, 1), d(2025, 3, 1)},
       {d(2025, 2, 1), d(2025, 2, 1)}},
      {"thisMonth in January reaches back into December", d(2025, 1, 15), {"thisMonth", {}, {}},
       {d(2025, 1, 1), d(2025, 1, 15)}, {d(2024, 12, 1), d(2024, 12, 15)}},
      {"lastMonth in January", d(2025, 1, 15), {"lastMonth", {}, {}}, {d(2024, 12, 1), d(2024, 12, 31)},
       {d(2024, 11, 1), d(2024, 11, 30)}},
      {"lastMonth in March covers a leap February", d(2024, 3, 10), {"lastMonth", {}, {}},
       {d(2024, 2, 1), d(2024, 2, 29)}, {d(2024, 1, 1), d(2024, 1, 31)}},
      {"custom one day with spaces", d(2025, 6, 4), {"custom", " 2025-01-10 ", "2025-01-10\t"},
       {d(2025, 1, 10), d(2025, 1, 10)}, {d(2025, 1, 9), d(2025, 1, 9)}},
      {"custom of 366 calendar days", d(2025, 6, 4), {"custom", "2024-01-01", "2024-12-31"},
       {d(2024, 1, 1), d(2024, 12, 31)}, {d(2022, 12, 31), d(2023, 12, 31)}},
  };
  for (const auto& c : cases) {
    auto r = resolve_period(c.input, c.today);
    // Stops here on a refusal, since the lines below read the value.
    ASSERT_TRUE(r.ok()) << c.name << ": " << error_debug(r.error());
    EXPECT_EQ(r->current, c.current) << c.name << " " << day_text(r->current.first) << ".." << day_text(r->current.last);
    EXPECT_EQ(r->previous, c.previous) << c.name << " " << day_text(r->previous.first) << ".."
                                       << day_text(r->previous.last);
  }
}

TEST(ReportPeriod, RefusalsInTheUiLanguage) {
  struct Refusal {
    PeriodInput input;
    const char* english;
    const char* polish;
  };
  // Kinds must match exactly, including case. A missing date, one not in the calendar and one in
  // another format share one message. The order check refuses an end before the start, while equal
  // dates pass, as the one-day case above shows. Both ends count towards the limit: 2024-01-01 to
  // 2025-01-01 is 367 days, one too many.
  const Refusal cases[] = {
      {{"this_week", {}, {}}, "unknown report period", "nieznany okres raportu"},
      {{"ThisWeek", {}, {}}, "unknown report period", "nieznany okres raportu"},
      {{"custom", "2025-01-10", {}}, "Enter the range dates (from and to).", "Podaj daty zakresu (od i do)."},
      {{"custom", "2025-02-30", "2025-03-01"}, "Enter the range dates (from and to).",
       "Podaj daty zakresu (od i do)."},
      {{"custom", "10.01.2025", "2025-03-01"}, "Enter the range dates (from and to).",
       "Podaj daty zakresu (od i do)."},
      {{"custom", "2025-01-10", "2025-01-09"}, "The start of the range must be before its end.",
       "Początek zakresu musi być przed jego końcem."},
      {{"custom", "2024-01-01", "2025-01-01"}, "The report range can be at most 366 days.",
       "Zakres raportu może mieć najwyżej 366 dni."},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(i18n::kEnglish);
    auto en = resolve_period(c.input, d(2025, 6, 4));
    ASSERT_FALSE(en.ok()) << c.english;
    // The English text is read before the language changes, so the check holds whether the text is
    // made with the error or on request.
    EXPECT_EQ(en.error().text(), c.english);
    i18n::set_ui_language(i18n::kPolish);
    auto pl = resolve_period(c.input, d(2025, 6, 4));
    ASSERT_FALSE(pl.ok());
    EXPECT_EQ(pl.error().text(), c.polish);
  }
  i18n::set_ui_language(i18n::kGerman);
  auto de = resolve_period({"custom", "2025-01-10", "2025-01-09"}, d(2025, 6, 4));
  ASSERT_FALSE(de.ok());
  EXPECT_EQ(de.error().text(), "Der Beginn des Zeitraums muss vor seinem Ende liegen.");
  i18n::set_ui_language(i18n::kPolish);
}

TEST(ReportPeriod, DayStartAcrossClockChanges) {
  struct Case {
    const char* zone;
    std::int64_t day;
    std::int64_t start;       // UTC instant
    std::int64_t length = 0;  // seconds to the next day's start, when checked
  };
  // In March midnight in Warsaw is still at UTC+1, so the day starts at 23:00 UTC the evening
  // before; in October it is at UTC+2, hence 22:00. The hour lost or gained falls later in the day
  // and shows only in the length.
  const Case cases[] = {
      {"Europe/Warsaw", d(2025, 3, 30), civil_seconds(2025, 3, 29, 23), 23 * 3600},
      {"Europe/Warsaw", d(2025, 10, 26), civil_seconds(2025, 10, 25, 22), 25 * 3600},
      {"Europe/Warsaw", d(2025, 6, 4), civil_seconds(2025, 6, 3, 22), 24 * 3600},
      // Midnight skipped: the day starts at 01:00 (UTC-3 by then).
      {"America/Santiago", d(2025, 9, 7), civil_seconds(2025, 9, 7, 4), 23 * 3600},
      // Midnight twice: the earlier one, still at UTC-4.
      {"America/Havana", d(2025, 11, 2), civil_seconds(2025, 11, 2, 4), 25 * 3600},
  };
  for (const auto& c : cases) {
    // A zone that cannot be set ends the test, as the instants below would be compared in the
    // wrong zone.
    ASSERT_TRUE(runtime::local_zone_override(c.zone));
    EXPECT_EQ(day_start(c.day), c.start) << c.zone << " " << day_text(c.day);
    if (c.length) {
      // The length is the distance between two starts, so adding 24 hours to a start would be
      // wrong on the days of a clock change.
      EXPECT_EQ(day_start(c.day + 1) - day_start(c.day), c.length) << c.zone << " " << day_text(c.day);
    }
  }
  runtime::local_zone_override("");
}

TEST(ReportPeriod, DayTextsAndMonths) {
  EXPECT_EQ(day_text(d(2025, 3, 1)), "2025-03-01");
  // Parsing accepts a month and day without leading zeros, while the text form pads them. Text
  // after the date and days missing from the calendar are refused.
  EXPECT_EQ(day_parse("2025-3-1"), d(2025, 3, 1));
  EXPECT_EQ(day_parse("2024-02-29"), d(2024, 2, 29));
  EXPECT_EQ(day_parse("2025-02-29"), std::nullopt);
  EXPECT_EQ(day_parse("2025-03-01x"), std::nullopt);
  EXPECT_EQ(day_parse(""), std::nullopt);
  // Works on the month, not by going back a number of days, so the 31st does not run into a 31
  // February.
  EXPECT_EQ(first_of_previous_month(d(2025, 3, 31)), d(2025, 2, 1));
  EXPECT_EQ(last_of_month(d(2024, 2, 10)), d(2024, 2, 29));
}

TEST(ReportPeriod, ReadFromObjectOrArray) {
  // Unknown keys are ignored, and null means the same as an absent date.
  auto o = period_input_from_json(Json::parse(R"({"kind":"custom","from":"2025-01-01","to":null,"x":1})"));
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->kind, "custom");
  EXPECT_EQ(o->from, "2025-01-01");
  EXPECT_FALSE(o->to);
  // The array form goes by position: kind, from, to.
  auto a = period_input_from_json(Json::parse(R"(["custom","2025-01-01","2025-01-31"])"));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->to, "2025-01-31");
  // The kind is required and must be text, and a date of another type is refused rather than
  // ignored. So are an empty array, a fourth element and a bare string.
  for (const char* bad : {R"({"from":"2025-01-01"})", R"({"kind":5})", R"({"kind":"custom","to":7})", R"([])",
                          R"(["a","b","c","d"])", R"("thisWeek")"}) {
    EXPECT_FALSE(period_input_from_json(Json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace torvelle::reports::test
