/*
 * Checks the reply deadline and the due date that tickets keep in the database. A test adds dated
 * messages, sets the fixture's clock, runs a recompute, a patch or a refresh, and reads the result
 * back from the ticket's columns and from reply_log. A running interval lives in the reply_*
 * columns; once it is answered or the ticket is closed, it becomes a row of reply_log and the
 * columns are cleared. Time moves only when a test sets the clock, so the clock has to be set
 * before the call that should see it.
 */
#include "tickets/reply_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tickets/ticket_patch.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

class ReplyClockDb : public TicketsDb {
 protected:
  // Minutes by priority: sla holds those for a first reply, sla_next those for later ones.
  // Priority 1 thus gets 240 minutes, stored as 14400 seconds in reply_total, and then 120
  // minutes, stored as 7200. Priorities 3 and 4 have no entry on purpose of the tests that need a
  // ticket without a deadline.
  ReplyClockDb() { exec("UPDATE accounts SET sla = '{\"1\":240,\"2\":480}', sla_next = '{\"1\":120}'"); }

  // ASSERT_TRUE returns from this helper only: a failed recompute fails the test, but the test
  // body goes on.
  void recompute(std::int64_t t) {
    auto st = recompute_reply_clock(conn_, t);
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
  }
  // Goes through the ticket patch and not plain SQL, because the tests expect the patch itself to
  // refresh the reply clock; they call no recompute after it.
  void set_status(std::int64_t t, const char* status) {
    TicketChange c;
    c.status = status;
    auto st = apply_ticket_patch(conn_, t, c, "user");
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
  }
  // A NULL column comes back as an empty optional, which is what EXPECT_FALSE(col(...)) looks for.
  // A stored 0 is still a value and would fail that check.
  std::optional<std::int64_t> col(std::int64_t t, const char* column) {
    return opt_int(("SELECT " + std::string(column) + " FROM tickets WHERE id = " + std::to_string(t)).c_str());
  }
  // In SQL, joining text with NULL gives NULL and group_concat skips NULLs, so without the inner
  // coalesce a row with no due_at would vanish from the result. The outer one turns the NULL of an
  // empty table into an empty string.
  std::string log() {
    return text(
        "SELECT coalesce(group_concat(priority || '/' || first || '/' || started_at || '/' || coalesce(due_at, 'none') "
        "|| '/' || ended_at || '/' || met, ';'), '') FROM (SELECT * FROM reply_log ORDER BY id)");
  }
  // Must build the same text as log(), field by field, with "none" for a missing deadline; change
  // the two together.
  static std::string entry(int priority, int first, std::int64_t start, std::optional<std::int64_t> due,
                           std::int64_t end, int met) {
    return std::to_string(priority) + "/" + std::to_string(first) + "/" + std::to_string(start) + "/" +
           (due ? std::to_string(*due) : "none") + "/" + std::to_string(end) + "/" + std::to_string(met);
  }
};

TEST_F(ReplyClockDb, DueInWorkingTimeAndPrioritiesWithoutMinutes) {
  const auto fri14 = warsaw(2025, 6, 6, 14);
  clock_.set_unix_seconds(fri14 + 60);
  const auto critical = add_ticket("new", 1);
  add_message(critical, kInbox, fri14);
  const auto low = add_ticket("new", 4);
  add_message(low, kInbox, fri14);
  recompute(critical);
  recompute(low);
  // Friday 14:00 to 16:00 uses two of the four hours, and the other two run on Monday from 08:00
  // to 10:00.
  EXPECT_EQ(col(critical, "reply_due"), warsaw(2025, 6, 9, 10));
  EXPECT_EQ(col(critical, "reply_total"), 14400);
  EXPECT_EQ(col(critical, "reply_first"), 1);
  // Priority 4 has no minutes: the start of the wait is still recorded, but the total is 0 and
  // there is no deadline.
  EXPECT_EQ(col(low, "reply_start"), fri14);
  EXPECT_EQ(col(low, "reply_total"), 0);
  EXPECT_FALSE(col(low, "reply_due"));
  // Mail in the trash, junk or drafts and our own mail start no clock.
  const auto none = add_ticket("new", 1);
  add_message(none, kTrash, fri14);
  add_message(none, kDrafts, fri14);
  add_message(none, kInbox, fri14, /*outgoing=*/true);
  recompute(none);
  EXPECT_FALSE(col(none, "reply_start"));
  recompute(4242);  // no such ticket: nothing happens
}

TEST_F(ReplyClockDb, AReplyEndsTheIntervalAndALaterCustomerMessageStartsTheNext) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  clock_.set_unix_seconds(mon9);
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, mon9);
  recompute(t);
  // Set by hand so that the next recompute has a warning to keep or lose. It is kept while the
  // interval's start stays the same and goes back to 0 once the reply ends the interval.
  exec("UPDATE tickets SET reply_warned = 1");
  clock_.set_unix_seconds(mon9 + 600);
  recompute(t);
  EXPECT_EQ(col(t, "reply_warned"), 1);  // the same interval keeps its warning
  const auto due = warsaw(2025, 6, 2, 13);
  add_message(t, kSent, due, true);  // exactly at the due instant: met
  clock_.set_unix_seconds(due + 60);
  recompute(t);
  // Four working hours from 09:00 end at 13:00, and a reply in that very second still counts as
  // met.
  EXPECT_EQ(log(), entry(1, 1, mon9, due, due, 1));
  EXPECT_FALSE(col(t, "reply_start"));
  EXPECT_EQ(col(t, "reply_warned"), 0);

  add_message(t, kInbox, due + 600);
  add_message(t, kSent, due + 600 + 7201, true);  // two hours and a second for a later reply: late
  add_message(t, kInbox, due + 9000);
  clock_.set_unix_seconds(due + 9600);
  recompute(t);
  // The interval that began after the reply was never seen running; the clock now starts at the
  // newest customer message as a later reply.
  EXPECT_EQ(col(t, "reply_start"), due + 9000);
  // Not a first reply any more, so the minutes come from sla_next: 120 * 60 = 7200.
  EXPECT_EQ(col(t, "reply_first"), 0);
  EXPECT_EQ(col(t, "reply_total"), 7200);
}

TEST_F(ReplyClockDb, LateReplyIsLoggedAsMissedAndClosingUnansweredEndsNow) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  clock_.set_unix_seconds(mon9);
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, mon9);
  recompute(t);
  // The clock still stands at 09:00, so the logged end of 13:00:01 comes from the date of the
  // reply and not from the current time. One second past the deadline is enough for met = 0.
  add_message(t, kSent, warsaw(2025, 6, 2, 13) + 1, true);
  recompute(t);
  EXPECT_EQ(log(), entry(1, 1, mon9, warsaw(2025, 6, 2, 13), warsaw(2025, 6, 2, 13) + 1, 0));

  // Empties the log so that log() below shows the second ticket's interval alone.
  exec("DELETE FROM reply_log");
  const auto u = add_ticket("open", 2);
  add_message(u, kInbox, mon9);
  recompute(u);
  clock_.set_unix_seconds(warsaw(2025, 6, 2, 11));
  set_status(u, "closed");
  // Priority 2 has 480 minutes: seven hours on Monday from 09:00 to 16:00 and one on Tuesday from
  // 08:00, so it is due on Tuesday at 09:00. Closing at 11:00 on Monday ends the interval at the
  // clock's time and, being before the deadline, counts as met without any reply.
  EXPECT_EQ(log(), entry(2, 1, mon9, warsaw(2025, 6, 3, 9), warsaw(2025, 6, 2, 11), 1));
  EXPECT_FALSE(col(u, "reply_start"));
}

TEST_F(ReplyClockDb, WaitingPausesAndReturningPushesTheDeadline) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  clock_.set_unix_seconds(mon9);
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, mon9);
  recompute(t);
  EXPECT_EQ(col(t, "reply_due"), warsaw(2025, 6, 2, 13));
  clock_.set_unix_seconds(warsaw(2025, 6, 2, 12));
  set_status(t, "waiting");
  // While the ticket waits there is no deadline to show, since nobody knows when the pause will
  // end; only the moment it began is kept.
  EXPECT_FALSE(col(t, "reply_due"));
  EXPECT_EQ(col(t, "reply_paused_at"), warsaw(2025, 6, 2, 12));
  // Builds the clock from the stored columns alone, with no snooze. The dereferenced columns must
  // not be NULL here.
  auto clock = stored_reply_clock("waiting", std::nullopt, col(t, "reply_start"), *col(t, "reply_total"),
                                  *col(t, "reply_paused"), col(t, "reply_paused_at"));
  ASSERT_TRUE(clock);
  const WorkingTime office{Hours{}, true};
  // Three of the four hours were used by 12:00, so 3600 seconds are left. Asking at 15:00 gives
  // the same answer, because a paused clock does not run down.
  EXPECT_EQ(reply_deadline_state(office, *clock, warsaw(2025, 6, 2, 15)),
            (DeadlineState{std::nullopt, 3600, DeadlineLevel::Paused}));
  clock_.set_unix_seconds(warsaw(2025, 6, 2, 14));
  set_status(t, "open");
  // The pause from 12:00 to 14:00 is two working hours, which moves the deadline from 13:00 to
  // 15:00.
  EXPECT_EQ(col(t, "reply_paused"), 7200);
  EXPECT_EQ(col(t, "reply_due"), warsaw(2025, 6, 2, 15));
}

TEST_F(ReplyClockDb, SnoozeShowsAPausedClockWithTheSnoozeInItsDue) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  clock_.set_unix_seconds(warsaw(2025, 6, 2, 10));
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, mon9);
  TicketChange c;
  c.snoozed_until = Change<std::int64_t>::set(warsaw(2025, 6, 3, 9));
  // No recompute came before this, so the patch both starts the clock at the 09:00 message and
  // pauses it at 10:00.
  ASSERT_TRUE(apply_ticket_patch(conn_, t, c, "user").ok());
  // Three working hours were left at 10:00; the snooze holds seven working hours (Monday 10:00 to
  // 16:00 and Tuesday 08:00 to 09:00).
  EXPECT_EQ(col(t, "reply_paused_at"), warsaw(2025, 6, 2, 10));
  EXPECT_EQ(col(t, "reply_due"), warsaw(2025, 6, 3, 12));
  // The recompute comes half an hour after the snooze ran out. Counting the pause up to 09:30
  // would give seven and a half hours and push the deadline past 12:00.
  clock_.set_unix_seconds(warsaw(2025, 6, 3, 9, 30));
  recompute(t);
  EXPECT_FALSE(col(t, "reply_paused_at"));
  EXPECT_EQ(col(t, "reply_paused"), 7 * 3600);  // the pause ended with the snooze at 09:00
  EXPECT_EQ(col(t, "reply_due"), warsaw(2025, 6, 3, 12));
}

TEST_F(ReplyClockDb, CompanyMapsAndSettings) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  clock_.set_unix_seconds(mon9);
  exec(
      "INSERT INTO companies (id, name, sla, created_at, updated_at) VALUES (1, 'A', '{\"1\":30}', 0, 0), "
      "(2, 'B', '{\"3\":30}', 0, 0), (3, 'C', '{\"1\":0}', 0, 0), (4, 'D', '{\"1\":99999999999999999}', 0, 0), "
      "(5, 'E', 'zepsute', 0, 0)");
  struct Case {
    std::int64_t company;
    std::int64_t total;
  } cases[] = {{1, 1800}, {2, 14400}, {3, 0}, {4, 525600 * 60}, {5, 14400}};
  // Company 1 has its own 30 minutes, giving 1800 seconds. Company 2 has no entry for priority 1
  // and company 5 holds text that is not JSON, so both fall back to the account's 14400. An
  // explicit 0 does not fall back: it means no deadline. The huge number is cut to 525600 minutes,
  // which is 365 days.
  for (const auto& c : cases) {
    const auto t = add_ticket("open", 1);
    exec("UPDATE tickets SET company_id = " + std::to_string(c.company) + " WHERE id = " + std::to_string(t));
    add_message(t, kInbox, mon9);
    recompute(t);
    EXPECT_EQ(col(t, "reply_total"), c.total) << c.company;
    if (c.company == 1) {
      EXPECT_EQ(col(t, "reply_due"), warsaw(2025, 6, 2, 9, 30));
    }
    if (c.company == 4) {
      // Even the largest total, counted in working hours, must still reach a date.
      EXPECT_TRUE(col(t, "reply_due"));
    }
  }
  // Calendar time when working hours are off.
  exec("UPDATE accounts SET sla_work = 0");
  // Friday 22:00 lies outside working hours, so a deadline exactly four hours later shows that
  // plain calendar time is used.
  const auto night = warsaw(2025, 6, 6, 22);
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, night);
  recompute(t);
  EXPECT_EQ(col(t, "reply_due"), night + 14400);
  // Deadlines off: every clock is cleared and nothing logged.
  exec("UPDATE accounts SET sla_on = 0");
  // Ids are taken to count up from 1, so this reaches the tickets made above; an id without a
  // ticket would do no harm.
  for (std::int64_t id = 1; id <= t; ++id) recompute(id);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE reply_start IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM reply_log"), 0);
}

TEST_F(ReplyClockDb, DueDateFollowsTheStatusAndTheManualFlag) {
  const auto t = add_ticket("open", 0);
  exec("UPDATE tickets SET ai_due = 5000, last_incoming_at = 10");
  struct Case {
    const char* status;
    int manual;
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> due;
  } cases[] = {
      {"new", 0, std::nullopt, 5000}, {"open", 0, std::nullopt, 5000}, {"waiting", 0, 1, std::nullopt},
      {"closed", 0, 1, std::nullopt}, {"waiting", 1, 77, 77},
  };
  // A new or open ticket takes the date from ai_due, a waiting or closed one loses its date, and a
  // date marked as manual stays at 77 even while waiting.
  for (const auto& c : cases) {
    exec(std::string("UPDATE tickets SET status = '") + c.status + "', due_manual = " + std::to_string(c.manual) +
         ", due = " + (c.before ? std::to_string(*c.before) : "NULL"));
    ASSERT_TRUE(refresh_ticket_due(conn_, t).ok());
    EXPECT_EQ(col(t, "due"), c.due) << c.status;
  }
  // The last row left due at 77. With the manual flag gone and no incoming message, that date is
  // removed although ai_due still holds 5000.
  exec("UPDATE tickets SET status = 'open', due_manual = 0, last_incoming_at = NULL");
  ASSERT_TRUE(refresh_ticket_due(conn_, t).ok());
  EXPECT_FALSE(col(t, "due"));
  // Here an unknown ticket is an error, unlike in recompute_reply_clock and refresh_tickets_due,
  // which pass over it.
  EXPECT_FALSE(refresh_ticket_due(conn_, 999).ok());
}

// The dates and clocks of many tickets refreshed at once come out as refreshed one at a time:
// each case is made twice, one twin refreshed alone, the other among all the rest, with the
// reply clock on and off.
TEST_F(ReplyClockDb, TicketsRefreshedTogetherAsOneAtATime) {
  const auto mon9 = warsaw(2025, 6, 2, 9);
  const auto now = warsaw(2025, 6, 2, 11);
  const std::string start = std::to_string(mon9);
  struct Case {
    const char* name;
    const char* status;
    int priority;
    std::vector<std::pair<std::int64_t, bool>> messages;  // inbox or, when true, an own reply in Sent
    std::string columns;                                  // set on the ticket before the refresh
  } cases[] = {
      {"fresh clock", "new", 1, {{mon9, false}}, ""},
      {"no mail", "open", 1, {}, "reply_start = 5, reply_total = 0"},
      {"answered interval", "open", 1, {{mon9, false}, {mon9 + 600, true}}, "reply_start = " + start + ", reply_total = 14400"},
      {"closed unanswered", "closed", 2, {{mon9, false}}, "reply_start = " + start + ", reply_total = 14400"},
      {"waiting", "waiting", 2, {{mon9, false}}, ""},
      {"snoozed", "open", 1, {{mon9, false}}, "snoozed_until = " + std::to_string(now + 3600)},
      {"paused, snooze over", "open", 1, {{mon9, false}},
       "reply_start = " + start + ", reply_total = 14400, reply_paused_at = " + std::to_string(mon9 + 600) +
           ", snoozed_until = " + std::to_string(mon9 + 1800)},
      {"interval goes on", "open", 1, {{mon9 - 3600, false}, {mon9 - 1800, true}, {mon9, false}},
       "reply_start = " + start + ", reply_total = 14400, reply_warned = 1"},
      {"AI date", "new", 0, {{mon9, false}}, "ai_due = 5000, last_incoming_at = 10, due = 1"},
      {"AI date, waiting", "waiting", 0, {}, "ai_due = 5000, last_incoming_at = 10, due = 1"},
      {"manual date", "open", 0, {}, "due_manual = 1, due = 77"},
  };
  for (int on : {1, 0}) {
    exec("DELETE FROM reply_log; DELETE FROM messages; DELETE FROM tickets; UPDATE accounts SET sla_on = " +
         std::to_string(on));
    clock_.set_unix_seconds(now);
    std::vector<std::int64_t> alone, together;
    for (const auto& c : cases) {
      // The twins are made in turn, so both lists hold the cases in the same order and index i
      // means the same case in each.
      for (auto* twins : {&alone, &together}) {
        const auto t = add_ticket(c.status, c.priority);
        for (const auto& [date, own] : c.messages) add_message(t, own ? kSent : kInbox, date, own);
        // Written last, so that the stored state before the refresh is what the row asks for,
        // whatever adding the messages did.
        if (!c.columns.empty()) exec("UPDATE tickets SET " + c.columns + " WHERE id = " + std::to_string(t));
        twins->push_back(t);
      }
    }
    for (auto t : alone) ASSERT_TRUE(refresh_ticket_due(conn_, t).ok());
    auto with_gone = together;
    with_gone.push_back(9999);  // no such ticket: passed over
    auto st = refresh_tickets_due(conn_, with_gone);
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
    // Joins the date, the clock columns and the ticket's log into one text. Ids are left out,
    // because they differ between twins.
    auto state = [&](std::int64_t t) {
      const std::string id = std::to_string(t);
      return text("SELECT coalesce(due, '-') || '|' || coalesce(reply_start, '-') || '|' || reply_first || '|' || "
                  "reply_paused || '|' || coalesce(reply_paused_at, '-') || '|' || reply_total || '|' || "
                  "coalesce(reply_due, '-') || '|' || reply_warned FROM tickets WHERE id = " + id) +
             " log " +
             text("SELECT coalesce(group_concat(priority || '/' || first || '/' || started_at || '/' || "
                  "coalesce(due_at, '-') || '/' || ended_at || '/' || met, ';'), '') FROM (SELECT * FROM reply_log "
                  "WHERE ticket_id = " + id + " ORDER BY id)");
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(state(together[i]), state(alone[i])) << cases[i].name << ", clock on: " << on;
    }
    // The intervals are logged in the order of the tickets, as one at a time.
    auto order = [&](const std::vector<std::int64_t>& twins) {
      std::string out;
      for (std::size_t i = 0; i < twins.size(); ++i) {
        const auto n = count("SELECT count(*) FROM reply_log WHERE ticket_id = " + std::to_string(twins[i]));
        if (n > 0) out += std::to_string(i) + " ";
      }
      return out;
    };
    EXPECT_EQ(order(together), order(alone));
    // Two empty lists would be equal as well, so with the clock on at least one case has to log an
    // interval.
    if (on) {
      EXPECT_NE(order(alone), "") << "the table logs no interval";
    }
  }
}

}  // namespace
}  // namespace torvelle::tickets::test
