/*
 * Checks the texts that reports show and export: dates, periods and labels in each interface
 * language, the presence of German translations, and the formatting of CSV cells and hours. Most
 * cases are tables of input and expected text run in a loop. The fixture pins the zone, and tests
 * that depend on the language set it themselves before they call the text functions.
 */
#include <gtest/gtest.h>

#include "i18n/i18n.h"
#include "reports/csv.h"
#include "reports/texts.h"
#include "reports_fixture.h"
#include "sample_report.h"
#include "runtime/local_time.h"

// Period figures name only the fields a case reads.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::reports::test {
namespace {

// Cases switch the language and all of them run under the pinned zone, so the destructor puts both
// back for later tests.
class ReportTexts : public ::testing::Test {
 protected:
  ReportTexts() { runtime::local_zone_override("Europe/Warsaw"); }
  ~ReportTexts() override {
    runtime::local_zone_override("");
    i18n::set_ui_language(i18n::kPolish);
  }
};

TEST_F(ReportTexts, DatesPeriodsAndLabelsByLanguage) {
  struct Case {
    std::uint8_t lang;
    const char* date;
    const char* period;
    const char* created;
    const char* all;
  };
  // 23:30 UTC on 31 March is already 1 April in Warsaw (UTC+2 then).
  const std::int64_t t = civil_seconds(2025, 3, 31, 23, 30);
  // Language 3 is none of the three named ones and is expected to give the Polish texts. The date
  // and period come from plain date strings and stay in March, while the instant t moves to 1
  // April through the zone.
  const Case cases[] = {
      {i18n::kEnglish, "03/31/2025", "03/01/2025 \u2013 03/31/2025", "04/01/2025 01:30", "All accounts"},
      {i18n::kPolish, "31.03.2025", "01.03.2025 \u2013 31.03.2025", "01.04.2025 01:30", "Wszystkie konta"},
      {i18n::kGerman, "31.03.2025", "01.03.2025 \u2013 31.03.2025", "01.04.2025 01:30", "Alle Konten"},
      {3, "31.03.2025", "01.03.2025 \u2013 31.03.2025", "01.04.2025 01:30", "Wszystkie konta"},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(c.lang);
    EXPECT_EQ(report_date_text("2025-03-31"), c.date);
    EXPECT_EQ(report_period_text({"2025-03-01", "2025-03-31"}), c.period);
    EXPECT_EQ(report_datetime_text(t), c.created);
    // A default Report has no account name and reads as all accounts. The empty but present name
    // checked further down gives an empty label instead.
    Report all;
    EXPECT_EQ(report_account_label(all), c.all);
  }
  i18n::set_ui_language(i18n::kPolish);
  // Text that isn't a full date comes back unchanged.
  EXPECT_EQ(report_date_text(""), "");
  EXPECT_EQ(report_date_text("31.03"), "31.03");
  EXPECT_EQ(report_period_text({"2025-03-05", "2025-03-05"}), "05.03.2025");
  // The unpadded date is understood, yet the range isn't folded into one date as in the line
  // above: the two ends are the same day but differ as text.
  EXPECT_EQ(report_period_text({"2025-3-1", "2025-03-01"}), "01.03.2025 \u2013 01.03.2025");
  Report named;
  named.account_name = "";
  EXPECT_EQ(report_account_label(named), "");
  // The source name is case-sensitive: only the exact lower-case form gets the title for mail
  // categories here.
  EXPECT_EQ(report_topics_title("Label"), "Najczęstsze tematy (kategorie)");
  EXPECT_EQ(report_topics_title("label"), "Najczęstsze tematy (kategorie poczty)");
  // This instant lies some 285 million years ahead, and a time that can't be shown gives an empty
  // text.
  EXPECT_EQ(report_datetime_text(9'000'000'000'000'000LL), "");
}

TEST_F(ReportTexts, EveryLabelHasItsGermanRow) {
  i18n::set_ui_language(i18n::kGerman);
  const auto rows = report_metric_rows(sample_report());
  // The loop below indexes german by row, so a ninth row would read past its end; the assertion
  // stops the test first.
  ASSERT_EQ(rows.size(), 8u);
  const char* german[] = {"Neue Tickets", "Geschlossene Tickets", "Neue Tickets mit unserer Antwort",
                          "Erste Antwort \u2013 Durchschnitt", "Erste Antwort \u2013 Median",
                          "Bis zum Schließen \u2013 Durchschnitt", "Bis zum Schließen \u2013 Median",
                          "Antworten innerhalb der Frist"};
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].label, german[i]);
  for (const char* english :
       {"Ticket report", "All accounts", "Account", "Created", "Times count around the clock.",
        "Times count working hours from the reply deadline settings.", "Metrics", "Metric", "This period",
        "Previous period", "Change", "Tickets per day", "Day", "New", "Closed", "Top topics (categories)",
        "Top topics (mail categories)", "Most frequent words in subjects", "Tickets", "No data for this period.",
        "Companies and customers with the most tickets", "Companies and customers", "Upset customers",
        "Nobody in this period.", "Ticket", "Subject", "Reason", "Last message", "min", "h", "d", "pp", "report",
        "unknown file format", "save dialog", "file path", "Couldn't save the file", "unknown report period",
        "Enter the range dates (from and to).", "The start of the range must be before its end.",
        "The report range can be at most 366 days.", "no such account",
        "the statistics period must be 1 to 366 days", "Morning digest", "urgent", "overdue",
        "waiting on customer", "\nWaiting longest for a reply: {}, {}", "since today", "since yesterday",
        "for {days} days", "Enter the time as HH:MM, e.g. 08:00.", "profile is locked"}) {
    // Looks the text up directly, so a label without a German row is reported by its English text.
    EXPECT_TRUE(i18n::german_text(english)) << english;
  }
}

TEST_F(ReportTexts, CsvCells) {
  struct Case {
    const char* text;
    char sep;
    bool guard;
    const char* cell;
  };
  // With guard set, a cell starting with =, -, +, @ or a tab gets a leading apostrophe, which
  // keeps a spreadsheet from reading it as a formula. Quotes appear only around the current
  // separator, a quote mark or a line feed, so a,b is quoted under a comma but not under a
  // semicolon. A carriage return becomes a space.
  const Case cases[] = {
      {"=SUM(A1)", ';', true, "'=SUM(A1)"},
      {"-5", ';', true, "'-5"},
      {"+48 600", ',', true, "'+48 600"},
      {"@home", ';', true, "'@home"},
      {"\tx", ';', true, "'\tx"},
      {"=SUM(A1)", ';', false, "=SUM(A1)"},
      {"a;b", ';', true, "\"a;b\""},
      {"a,b", ';', true, "a,b"},
      {"a,b", ',', true, "\"a,b\""},
      {"say \"hi\"", ';', false, "\"say \"\"hi\"\"\""},
      {"line\nbreak", ';', false, "\"line\nbreak\""},
      {"cr\rhere", ';', false, "cr here"},
      {"", ';', true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_cell(c.text, c.sep, c.guard), c.cell) << c.text;
}

TEST_F(ReportTexts, CsvHours) {
  struct Case {
    std::optional<std::int64_t> seconds;
    bool comma;
    const char* text;
  };
  // One decimal, with halves rounded away from zero: 900 seconds are 0.25 h and give 0.3, -900
  // gives -0.3, and 899 falls just short and gives 0.2. A tiny negative such as -10 loses its
  // minus sign.
  const Case cases[] = {
      {5400, false, "1.5"}, {5400, true, "1,5"}, {-1800, false, "-0.5"}, {3600, false, "1.0"},
      {0, true, "0,0"},     {900, false, "0.3"}, {-900, false, "-0.3"}, {899, false, "0.2"},
      {-10, false, "0.0"},  {std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    // The -999999 only marks the empty case in the failure message.
    EXPECT_EQ(csv_hours_text(c.seconds, c.comma), c.text) << (c.seconds ? *c.seconds : -999999);
  }
}

}  // namespace
}  // namespace torvelle::reports::test
