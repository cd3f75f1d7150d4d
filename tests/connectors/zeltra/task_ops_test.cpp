// The outside-task operations behind the agent tools: the finish value readers, the finish plan
// worked out against the Zeltra stand-in in each of its branches, and the gate's refusals before
// any request.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "connectors/manage/task_ops.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using torvelle::test::zeltra_reply;
using torvelle::test::ZeltraTaskModel;

std::string text_of(const Result<std::string>& r) { return r.ok() ? *r : "error: " + r.error().text(); }

// Bare digits are minutes, and text with a colon is read from the hours down, so 1:30 is an hour
// and a half. The upper bound is 9999 hours: 9999 × 60 = 599940 minutes passes and one more is
// refused. Size is judged by value, not by digit count: twenty digits with leading zeros give 90,
// while twenty nines, too large for 64 bits, are an error.
TEST(FinishValues, WorkTimeFromMinutesOrClockText) {
  i18n::set_ui_language(i18n::kEnglish);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"90", "01:30:00"},
      {"45", "00:45:00"},
      {" 0 ", "00:00:00"},
      {"1:30", "01:30:00"},
      {"02:15:00", "02:15:00"},
      {"599940", "9999:00:00"},
      {"00000000000000000090", "01:30:00"},  // twenty digits, leading zeros
      {"599941", "error: The work time “599941” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of minutes."},
      {"99999999999999999999", "error: The work time “99999999999999999999” is invalid: use HH:MM:SS (e.g. "
                               "00:30:00) or a number of minutes."},
      {"1:30:00:00", "error: The work time “1:30:00:00” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of "
                     "minutes."},
      {"1:75", "error: The work time “1:75” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of minutes."},
      {"półtorej", "error: The work time “półtorej” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of minutes."},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(work_time_parse(c.in)), c.out) << c.in;
  // The same refusal follows the interface language, and Polish stays set for the tests that come
  // after.
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(text_of(work_time_parse("-5")),
            "error: Czas wykonania „-5” jest nieprawidłowy: podaj GG:MM:SS (np. 00:30:00) albo liczbę minut.");
}

TEST(FinishValues, DatesAndTheirOrder) {
  i18n::set_ui_language(i18n::kEnglish);
  // The outer * opens the Result: a missing or blank date is a success holding no value, which the
  // plan later fills from Zeltra.
  EXPECT_EQ(*finish_date_parse(std::nullopt), std::nullopt);
  EXPECT_EQ(*finish_date_parse(std::string(" \t")), std::nullopt);
  // Missing seconds become :00 and a T separator becomes a space, so parsed dates share one layout
  // and can be ordered as plain text.
  EXPECT_EQ(*finish_date_parse(std::string(" 2026-05-28 09:15 ")), "2026-05-28 09:15:00");
  EXPECT_EQ(*finish_date_parse(std::string("2026-05-28T09:15:30")), "2026-05-28 09:15:30");
  auto bad = finish_date_parse(std::string(" 28.05.2026 "));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "The date “28.05.2026” is invalid (expected YYYY-MM-DD HH:MM).");

  EXPECT_TRUE(finish_order_check("2026-05-28 09:00:00", "2026-05-28 09:00:00").ok());
  EXPECT_TRUE(finish_order_check("2026-05-28 09:00", "2026-05-28 09:00:00").ok());  // a prefix sorts first
  auto order = finish_order_check("2026-05-28 10:00:00", "2026-05-28 09:59:59");
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().text(),
            "The finish date (2026-05-28 09:59:59) is earlier than the start date (2026-05-28 10:00:00).");
  i18n::set_ui_language(i18n::kPolish);
}

// A started task of employee 7 with a ticket linked to it, the state each plan begins from. The
// link row supplies the task's number, and the task's own start at 08:00 fills a blank start.
class FinishPlan : public test::ZeltraDb {
 protected:
  FinishPlan() {
    english();
    connector_ = add_zeltra(7);
    ZeltraTaskModel t;
    t.status = "AKT";
    t.customer = 203;
    t.employee = 7;
    t.title = "Drukarka";
    t.entered = "2026-05-27 12:00:00";
    t.started = "2026-05-28 08:00:00";
    number_ = z_.add_task(t);
    ticket_ = add_ticket("Drukarka");
    exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, url, status, done, last_checked, "
         "last_error) VALUES (" + std::to_string(ticket_) + ", " + std::to_string(connector_) + ", '" + number_ +
         "', NULL, 'W toku', 0, NULL, NULL)");
    // Drops whatever the setup itself sent, so that the tests count requests from zero.
    z_.clear_requests();
  }
  // Returns a blank plan on failure, because a fatal gtest assertion cannot be used in a function
  // with a return value. The comparisons in the test then fail as well, instead of reading a plan
  // that is not there.
  ZeltraFinishPlan plan(CompleteTaskArgs args) {
    auto p = manage_finish_task(*store_, ticket_, connector_, args);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().text());
    return p.ok() ? *p : ZeltraFinishPlan{};
  }
  std::size_t work_hours_asked() const { return z_.count("php/get_date_range_to_work_hours.php"); }

  std::int64_t connector_ = 0;
  std::int64_t ticket_ = 0;
  std::string number_;
};

// Arguments run start, finish, work time, comment. With the first three given nothing is left to
// ask: the number comes from the link row, 90 becomes 01:30:00 and the comment is trimmed.
TEST_F(FinishPlan, BothDatesWithWorkTimeAskZeltraNothing) {
  const auto p = plan({"2026-05-28 08:00", "2026-05-28 09:30", "90", "  poprawione  "});
  EXPECT_EQ(p.number, number_);
  EXPECT_EQ(p.finish.started, "2026-05-28 08:00:00");
  EXPECT_EQ(p.finish.finished, "2026-05-28 09:30:00");
  EXPECT_EQ(p.finish.work_time, "01:30:00");
  EXPECT_EQ(p.finish.comment, "poprawione");
  EXPECT_TRUE(z_.requests().empty());
}

TEST_F(FinishPlan, BothDatesWithoutWorkTimeAskTheWorkHoursOrRefuseAReversedPair) {
  // The reply says 1:15 for a span of two hours, so the expected value has to come from Zeltra;
  // its hour is padded to two digits.
  z_.script("php/get_date_range_to_work_hours.php", zeltra_reply(200, "<rows><item><czas>1:15:00</czas></item></rows>"));
  const auto p = plan({"2026-05-28 08:00", "2026-05-28 10:00", std::nullopt, std::nullopt});
  EXPECT_EQ(p.finish.work_time, "01:15:00");
  EXPECT_EQ(p.finish.comment, "");
  EXPECT_EQ(work_hours_asked(), 1u);

  z_.clear_requests();
  // The blank work time would call for the work hours, but the order of the dates is checked
  // first, so no request goes out.
  auto reversed = manage_finish_task(*store_, ticket_, connector_, {"2026-05-28 10:00", "2026-05-28 08:00", "", ""});
  ASSERT_FALSE(reversed.ok());
  EXPECT_EQ(reversed.error().text(),
            "The finish date (2026-05-28 08:00:00) is earlier than the start date (2026-05-28 10:00:00).");
  EXPECT_TRUE(z_.requests().empty());
}

TEST_F(FinishPlan, BlankDatesComeFromZeltra) {
  const auto p = plan({"  ", "", " ", std::nullopt});
  EXPECT_EQ(p.number, number_);
  EXPECT_EQ(p.finish.started, "2026-05-28 08:00:00");   // the start Zeltra records
  EXPECT_EQ(p.finish.finished, "2026-05-28 16:00:00");  // Zeltra's clock
  EXPECT_EQ(p.finish.work_time, "07:00:00");
  EXPECT_EQ(z_.count("php/get_current_timestamp.php"), 1u);
  EXPECT_EQ(work_hours_asked(), 1u);
}

TEST_F(FinishPlan, OnlyAChangedStartMeasuresTheWorkTimeAgain) {
  const auto same = plan({"2026-05-28 08:00:00", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(same.finish.work_time, "07:00:00");
  EXPECT_EQ(work_hours_asked(), 1u);  // the prepared one only

  z_.clear_requests();
  // Scripted replies are used in turn: the first answers the measurement from the recorded start,
  // the second the one from 12:00.
  z_.script("php/get_date_range_to_work_hours.php", zeltra_reply(200, "<rows><item><czas>07:00:00</czas></item></rows>"));
  z_.script("php/get_date_range_to_work_hours.php", zeltra_reply(200, "<rows><item><czas>04:00:00</czas></item></rows>"));
  const auto moved = plan({"2026-05-28 12:00", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(moved.finish.started, "2026-05-28 12:00:00");
  EXPECT_EQ(moved.finish.work_time, "04:00:00");
  EXPECT_EQ(work_hours_asked(), 2u);

  // A given start after Zeltra's finish time is refused before the second measurement.
  z_.clear_requests();
  // The finish is not known until Zeltra has given its clock, so unlike a reversed pair of given
  // dates this refusal costs one measurement.
  auto late = manage_finish_task(*store_, ticket_, connector_, {"2026-05-28 17:00", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(),
            "The finish date (2026-05-28 16:00:00) is earlier than the start date (2026-05-28 17:00:00).");
  EXPECT_EQ(work_hours_asked(), 1u);
}

TEST_F(FinishPlan, RefusalsComeBeforeAnyRequest) {
  const auto rest = add_connector("rest", {{"baseUrl", "http://127.0.0.1:9/"}});
  const struct {
    std::int64_t connector;
    CompleteTaskArgs args;
    const char* text;
  } cases[] = {
      {rest, {}, "The connector “Zadania” (type rest) doesn't support this operation: finishing with dates and work "
                 "time. Only Zeltra supports it."},
      {999, {}, "nie ma takiego łącznika"},
      {connector_, {"wczoraj", std::nullopt, std::nullopt, std::nullopt},
       "The date “wczoraj” is invalid (expected YYYY-MM-DD HH:MM)."},
      {connector_, {std::nullopt, std::nullopt, "1:2:3:4", std::nullopt},
       "The work time “1:2:3:4” is invalid: use HH:MM:SS (e.g. 00:30:00) or a number of minutes."},
  };
  // The ticket is linked to the Zeltra connector, so the two cases with a bad value fail on that
  // value alone.
  for (const auto& c : cases) {
    auto r = manage_finish_task(*store_, ticket_, c.connector, c.args);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
  const auto other = add_ticket("Inny");
  auto unlinked = manage_finish_task(*store_, other, connector_, {});
  ASSERT_FALSE(unlinked.ok());
  EXPECT_EQ(unlinked.error().text(), "this ticket isn't linked to this system");
  // Covers each refusal above, as the request log was last emptied in the constructor.
  EXPECT_TRUE(z_.requests().empty());
}

}  // namespace
}  // namespace torvelle::connectors
