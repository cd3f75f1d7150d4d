/*
 * Checks the report's figures against a small database seeded for one fixed moment. The fixture's
 * SetUp writes tickets, messages and logged reply intervals, chosen so that a wrong rule changes
 * some number; each test then collects a report for an account, or for all of them, and compares
 * the fields. The expected values all come from that one seed, so a ticket added there can change
 * totals in several tests. The last tests cover the order of errors, the JSON form and the command
 * that serves it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "reports/commands.h"
#include "reports/report.h"
#include "reports_fixture.h"

// The ticket seeds name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::reports::test {
namespace {

class ReportFigures : public ReportsDb {
 protected:
  // Now: Wednesday 2025-06-04 12:00; "thisWeek" is 2 to 4 June, the previous range 26 to 28 May.
  void SetUp() override {
    const std::int64_t company = add_company("Łódź Żółć Sp. z o.o.");
    const std::int64_t boss = add_client("szef@lodz.example", "Szef", company);
    const std::int64_t anna = add_client("anna@example.com", "Anna");

    // Answered after 10 seconds. It has both a company and a client, an upset mood and a reason
    // with spaces around it, all checked later.
    t1 = add_thread(local(2025, 6, 2, 9), local(2025, 6, 2, 9, 0, 10),
                    {.category = "Faktura", .company = company, .client = boss, .mood = "upset",
                     .mood_reason = "  Zły  ", .last_incoming_at = local(2025, 6, 2, 9)});
    // Our answer filed in Sent without the outgoing flag counts; a draft never does.
    t2 = add_thread(local(2025, 6, 2, 10), std::nullopt, {.category = "faktura "});
    // If the draft counted, the first response would take 5 seconds instead of 21.
    add_message(t2, kDrafts, local(2025, 6, 2, 10, 0, 5), true);
    add_message(t2, kSent, local(2025, 6, 2, 10, 0, 21), false);
    // Mail in Sent, Drafts, Trash or Junk is never the first incoming message.
    t3 = add_ticket({.category = "Dostawa", .client = anna, .last_message_at = local(2025, 6, 3, 8), .mood = "upset",
                     .last_incoming_at = local(2025, 6, 3, 8)});
    // If the message in Sent counted as incoming, this ticket would be new on 2 June rather than 3
    // June.
    add_message(t3, kSent, local(2025, 6, 2, 8));
    add_message(t3, kInbox, local(2025, 6, 3, 8));
    // None of its messages counts as incoming, so the ticket does not appear among the new ones.
    const std::int64_t t4 = add_ticket({.last_message_at = local(2025, 6, 2, 8)});
    add_message(t4, kTrash, local(2025, 6, 2, 8));
    add_message(t4, kJunk, local(2025, 6, 2, 8));
    add_message(t4, kDrafts, local(2025, 6, 2, 8));
    // A folder without a role counts.
    const std::int64_t t6 = add_ticket({.last_message_at = local(2025, 6, 4, 9)});
    add_message(t6, kPlain, local(2025, 6, 4, 9));
    // Closed: 1 s and 2 s to close, and one closed before its first incoming message.
    add_thread(local(2025, 6, 3, 11, 59, 59), std::nullopt,
               {.status = "closed", .closed_at = local(2025, 6, 3, 12)});
    add_thread(local(2025, 6, 3, 12, 59, 58), std::nullopt,
               {.status = "closed", .closed_at = local(2025, 6, 3, 13)});
    // Counted as closed, but its time to close is minus one hour. Taken as it stands, it would
    // pull the average of 1 s and 2 s down to -1199.
    add_thread(local(2025, 6, 3, 15), std::nullopt, {.status = "closed", .closed_at = local(2025, 6, 3, 14)});
    // The previous range: one ticket answered after a minute.
    add_thread(local(2025, 5, 27, 10), local(2025, 5, 27, 10, 1));
    // Account 2 counts working hours (8:00-16:00 on weekdays): Wednesday 9:00 to Thursday 9:00 is
    // eight working hours, and the answer after the period still counts.
    t5 = add_ticket({.account = 2, .last_message_at = local(2025, 6, 5, 9)});
    // Seven hours from 9:00 to 16:00 on Wednesday and one from 8:00 on Thursday. On the plain
    // clock it would be 24.
    add_message(t5, kSalesInbox, local(2025, 6, 4, 9));
    add_message(t5, kSalesInbox, local(2025, 6, 5, 9), true);
    // Reply deadlines: two logged intervals in the period (one met), one before it; an open ticket
    // past its deadline counts as missed, one whose deadline is still ahead and a closed one do not.
    exec(
        "INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, ended_at, met) VALUES "
        "(" + std::to_string(t1) + ", 1, 3, 1, 0, " + std::to_string(local(2025, 6, 3, 9)) + ", 1),"
        "(" + std::to_string(t1) + ", 1, 3, 0, 0, " + std::to_string(local(2025, 6, 3, 10)) + ", 0),"
        "(" + std::to_string(t1) + ", 1, 3, 0, 0, " + std::to_string(local(2025, 5, 20, 10)) + ", 1)");
    // Now is 12:00, so this one is an hour late and joins the two logged intervals: three
    // measured, one on time.
    add_ticket({.reply_due = local(2025, 6, 4, 11)});
    add_ticket({.reply_due = local(2025, 6, 4, 13)});
    add_ticket({.status = "closed", .closed_at = local(2025, 5, 1), .reply_due = local(2025, 6, 3)});
    // Upset before the period.
    add_ticket({.mood = "upset", .last_incoming_at = local(2025, 6, 1, 23)});
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded and
  // an empty report returned; the caller's checks then fail as well instead of reading a missing
  // value.
  Report collect(std::optional<std::int64_t> account, PeriodInput period = {"thisWeek", {}, {}}) {
    auto r = collect_report(conn_, period, account, now());
    EXPECT_TRUE(r.ok()) << error_debug(r.error());
    return r.ok() ? std::move(r).value() : Report{};
  }

  std::int64_t t1 = 0, t2 = 0, t3 = 0, t5 = 0;
};

TEST_F(ReportFigures, OneAccountCountsItsOwnTickets) {
  const Report r = collect(1);
  EXPECT_EQ(r.kind, "thisWeek");
  EXPECT_EQ(r.account_name, "Pomoc");
  EXPECT_FALSE(r.work_hours);
  EXPECT_EQ(r.current.from, "2025-06-02");
  EXPECT_EQ(r.current.to, "2025-06-04");
  // Two tickets on 2 June, four on 3 June (t3 and the three closed ones) and one on 4 June.
  // Tickets seeded without messages are not new.
  EXPECT_EQ(r.current.new_tickets, 7);
  EXPECT_EQ(r.current.answered, 2);
  // 10 s and 21 s give 15.5, which is cut to whole seconds; with two values the median is the
  // same.
  EXPECT_EQ(r.current.first_response_avg, 15);
  EXPECT_EQ(r.current.first_response_median, 15);
  EXPECT_EQ(r.current.closed, 3);
  // Also cut down, from 1.5.
  EXPECT_EQ(r.current.close_avg, 1);
  EXPECT_EQ(r.current.close_median, 1);
  EXPECT_EQ(r.current.reply_measured, 3);
  EXPECT_EQ(r.current.reply_on_time, 1);

  EXPECT_EQ(r.previous.from, "2025-05-26");
  EXPECT_EQ(r.previous.new_tickets, 1);
  EXPECT_EQ(r.previous.first_response_avg, 60);
  // With nothing closed there is no average, which is not the same as an average of 0.
  EXPECT_EQ(r.previous.close_avg, std::nullopt);
  // The interval logged on 20 May lies before this range too, and the overdue open ticket counts
  // in the current range alone.
  EXPECT_EQ(r.previous.reply_measured, 0);

  ASSERT_EQ(r.days.size(), 3u);
  EXPECT_EQ(r.days[0].day, "2025-06-02");
  EXPECT_EQ(r.days[0].new_tickets, 2);
  EXPECT_EQ(r.days[1].new_tickets, 4);
  EXPECT_EQ(r.days[1].closed, 3);
  EXPECT_EQ(r.days[2].new_tickets, 1);

  EXPECT_EQ(r.topics_source, "category");
  ASSERT_EQ(r.topics.size(), 2u);
  // "Faktura" and "faktura " fall under one topic, as case and outer spaces do not matter. Tickets
  // without a category are left out, so the counts add up to 3 of the 7 new tickets.
  EXPECT_EQ(r.topics[0], (NamedCount{"Faktura", 2}));
  EXPECT_EQ(r.topics[1], (NamedCount{"Dostawa", 1}));
  // The company names a ticket that also has a customer.
  ASSERT_EQ(r.clients.size(), 2u);
  EXPECT_EQ(r.clients[0], (NamedCount{"Anna", 1}));
  EXPECT_EQ(r.clients[1], (NamedCount{"Łódź Żółć Sp. z o.o.", 1}));

  EXPECT_EQ(r.upset_total, 2);
  ASSERT_EQ(r.upset.size(), 2u);
  // The later incoming message comes first: t3 is from 3 June, t1 from 2 June. The upset ticket of
  // 1 June, 23:00 is one hour too early.
  EXPECT_EQ(r.upset[0].ticket_id, t3);
  EXPECT_EQ(r.upset[0].client, "Anna");
  EXPECT_EQ(r.upset[1].ticket_id, t1);
  EXPECT_EQ(r.upset[1].client, "Łódź Żółć Sp. z o.o.");
  // The reason is handed on as stored, with its spaces.
  EXPECT_EQ(r.upset[1].reason, "  Zły  ");
}

TEST_F(ReportFigures, AllAccountsMeasureEachInItsOwnTime) {
  const Report r = collect(std::nullopt);
  // One account counting working hours is enough to set this for the joint report; account 1 alone
  // leaves it unset.
  EXPECT_TRUE(r.work_hours);
  EXPECT_FALSE(r.account_id);
  EXPECT_FALSE(r.account_name);
  EXPECT_EQ(r.current.new_tickets, 8);
  EXPECT_EQ(r.current.answered, 3);
  EXPECT_EQ(r.current.first_response_median, 21);
  // The mean of 10, 21 and 28800 seconds, 9610 after integer division. The times are measured by
  // each account's own rule first and then pooled, which is why the median stays at 21.
  EXPECT_EQ(r.current.first_response_avg, (10 + 21 + 8 * 3600) / 3);

  const Report sales = collect(2);
  EXPECT_EQ(sales.account_name, "sprzedaz@firma.example");
  EXPECT_EQ(sales.current.new_tickets, 1);
  EXPECT_EQ(sales.current.first_response_avg, 8 * 3600);
}

TEST_F(ReportFigures, UnknownAccountFailsFirst) {
  auto r = collect_report(conn_, {"thisWeek", {}, {}}, 99, now());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "nie ma takiego konta");
  // With both the period and the account wrong, the period is reported, so it is checked before
  // the account is looked up.
  auto bad = collect_report(conn_, {"this_week", {}, {}}, 99, now());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "nieznany okres raportu");
}

TEST_F(ReportFigures, EmptyPeriodIsZerosAndNulls) {
  const Report r = collect(std::nullopt, {"custom", "2024-01-01", "2024-01-02"});
  const Json j = to_json(r);
  // Compared as text, so the order of the keys is fixed as well. Counts are 0 while averages are
  // null, and a day without tickets still has its entry. The previous range is the two days
  // before, across the turn of the year.
  EXPECT_EQ(j.dump(),
            "{\"kind\":\"custom\",\"current\":{\"from\":\"2024-01-01\",\"to\":\"2024-01-02\",\"newTickets\":0,"
            "\"closed\":0,\"answered\":0,\"firstResponseAvg\":null,\"firstResponseMedian\":null,\"closeAvg\":null,"
            "\"closeMedian\":null,\"replyMeasured\":0,\"replyOnTime\":0},\"previous\":{\"from\":\"2023-12-30\","
            "\"to\":\"2023-12-31\",\"newTickets\":0,\"closed\":0,\"answered\":0,\"firstResponseAvg\":null,"
            "\"firstResponseMedian\":null,\"closeAvg\":null,\"closeMedian\":null,\"replyMeasured\":0,"
            "\"replyOnTime\":0},\"workHours\":true,\"days\":[{\"day\":\"2024-01-01\",\"newTickets\":0,\"closed\":0},"
            "{\"day\":\"2024-01-02\",\"newTickets\":0,\"closed\":0}],\"topics\":[],\"topicsSource\":\"none\","
            "\"clients\":[],\"upset\":[],\"upsetTotal\":0,\"accountId\":null,\"accountName\":null,\"generatedAt\":" +
                std::to_string(now()) + "}");
}

TEST_F(ReportFigures, CommandAnswersTheRecordAndTheLock) {
  // No time is passed in, so the 7 new tickets are found only if the command sees the same week as
  // now().
  auto j = report_get(*store_, {"thisWeek", {}, {}}, 1);
  ASSERT_TRUE(j.ok()) << error_debug(j.error());
  EXPECT_EQ((*j)["accountId"], 1);
  EXPECT_EQ((*j)["current"]["newTickets"], 7);
  (void)store::store_take(*store_);
  i18n::set_ui_language(i18n::kGerman);
  // The period is invalid on purpose: the answer is still the lock message, so the lock is checked
  // before the input.
  auto locked = report_get(*store_, {"this_week", {}, {}}, std::nullopt);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "Profil ist gesperrt");
}

}  // namespace
}  // namespace torvelle::reports::test
