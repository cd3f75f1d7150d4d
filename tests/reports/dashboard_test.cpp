/*
 * Seeds mail threads and tickets and checks the figures dashboard_stats draws from them for a
 * number of local calendar days ending today. A ticket counts on the day of its first incoming
 * message, and its response time runs from there to the first real answer. Reply deadlines are
 * counted apart from that, from the log and from open tickets. The cases cover the allowed period
 * lengths, the averages and a day with 25 hours.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "reports/dashboard.h"
#include "reports_fixture.h"

// The ticket seeds name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace torvelle::reports::test {
namespace {

class Dashboard : public ReportsDb {};

TEST_F(Dashboard, PeriodLengthsAndRefusals) {
  for (std::uint64_t days : {1u, 30u, 366u}) {
    auto s = dashboard_stats(*store_, days);
    ASSERT_TRUE(s.ok()) << days;
    ASSERT_EQ(s->days.size(), days);
    EXPECT_EQ(s->days.back().day, "2025-06-04");
  }
  i18n::set_ui_language(i18n::kEnglish);
  for (std::uint64_t days : {0u, 367u}) {
    auto s = dashboard_stats(*store_, days);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "the statistics period must be 1 to 366 days");
  }
  (void)store::store_take(*store_);
  // Zero days would be refused as well, so this shows that the locked store is reported first.
  auto locked = dashboard_stats(*store_, 0);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "profile is locked");
}

TEST_F(Dashboard, FirstResponsesRepliesAndDeadlines) {
  // Today is 4 June; three days: 2, 3 and 4 June.
  add_thread(local(2025, 6, 2, 9), local(2025, 6, 2, 9, 1));             // 60 s
  const std::int64_t sent = add_thread(local(2025, 6, 3, 9));             // answered from Sent, 121 s
  // One message in Sent is enough to count as the answer, whereas the one in Drafts below is not:
  // the folder decides.
  add_message(sent, kSent, local(2025, 6, 3, 9, 2, 1), false);
  const std::int64_t drafted = add_thread(local(2025, 6, 4, 0, 0, 30));  // a draft is no answer
  add_message(drafted, kDrafts, local(2025, 6, 4, 1), true);
  // Before the period: neither counted nor averaged, even with its answer inside.
  add_thread(local(2025, 6, 1, 23, 59), local(2025, 6, 2, 10));
  // Incoming mail in Junk is no first message.
  const std::int64_t junk = add_ticket({.last_message_at = local(2025, 6, 3, 10)});
  add_message(junk, kJunk, local(2025, 6, 3, 10));
  // The clock stands at noon: a deadline at 11:00 has passed unanswered and is measured as late,
  // 13:00 is not measured yet, and the closed ticket's deadline is left out.
  add_ticket({.reply_due = local(2025, 6, 4, 11)});                                    // missed
  add_ticket({.reply_due = local(2025, 6, 4, 13)});                                    // ahead
  add_ticket({.status = "closed", .closed_at = local(2025, 5, 1), .reply_due = local(2025, 6, 3)});
  // A reply made in time. It started at 0, long before the period, and still counts because it
  // ended on 2 June. With the missed deadline above this makes two measured, one on time.
  exec("INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, ended_at, met) VALUES (1, 1, 3, "
       "1, 0, " + std::to_string(local(2025, 6, 2, 9, 1)) + ", 1)");

  auto s = dashboard_stats(*store_, 3);
  ASSERT_TRUE(s.ok()) << error_debug(s.error());
  // Answered after 60 s and 121 s: the mean is 181 / 2 = 90 in whole seconds, and the median of
  // two values is that same mean. The third ticket has just a draft, so it is in the total but not
  // among the answered.
  EXPECT_EQ(to_json(*s).dump(),
            "{\"days\":[{\"day\":\"2025-06-02\",\"count\":1},{\"day\":\"2025-06-03\",\"count\":1},"
            "{\"day\":\"2025-06-04\",\"count\":1}],\"total\":3,\"answered\":2,\"avgFirstResponse\":90,"
            "\"medianFirstResponse\":90,\"replyMeasured\":2,\"replyOnTime\":1}");

  add_thread(local(2025, 6, 4, 2), local(2025, 6, 4, 2, 16, 40));  // 1000 s
  s = dashboard_stats(*store_, 3);
  // 1181 / 3 gives 393, while the median is the middle value of 60, 121 and 1000.
  EXPECT_EQ(s->avg_first_response, (60 + 121 + 1000) / 3);
  EXPECT_EQ(s->median_first_response, 121);

  set_now(local(2025, 7, 1, 12));
  auto none = dashboard_stats(*store_, 1);
  // With no answered ticket there is no average: null, not 0.
  EXPECT_EQ(to_json(*none)["avgFirstResponse"], nullptr);
  EXPECT_EQ(none->answered, 0);
}

TEST_F(Dashboard, DaysOfAClockChangeKeepTheirRealLength) {
  set_now(local(2025, 10, 27, 12));
  // Counting 24 hours back from midnight of the 27th gives 01:00 on the 26th, which would lose
  // this ticket; 24 hours forward from midnight of the 26th ends at 23:00, which would move the
  // next one to the 27th.
  add_thread(local(2025, 10, 26, 0, 30));  // before the change
  add_thread(local(2025, 10, 26, 23, 30));  // the 25th hour of the long day
  add_thread(local(2025, 10, 27, 0, 10));
  auto s = dashboard_stats(*store_, 2);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->days[0].count, 2);
  EXPECT_EQ(s->days[1].count, 1);
}

}  // namespace
}  // namespace torvelle::reports::test
