/*
 * Checks that recomputing one account renews the reply deadlines of its open tickets and ends
 * clocks still running on closed ones, and that a database error reaches the caller. Tickets and
 * messages are written through the fixture, the recompute is called once, and the rows are read
 * back.
 */
#include <gtest/gtest.h>

#include "tickets/sla/sla_settings.h"
#include "tickets_fixture.h"

namespace torvelle::tickets::test {
namespace {

using SlaRecompute = TicketsDb;

TEST_F(SlaRecompute, RecomputesOpenTicketsAndRunningClocksOfTheAccountOnly) {
  // The UPDATE has no WHERE, so both accounts get 60 minutes for priority 1. The second one
  // staying untouched is then due to the account argument and not to missing settings.
  exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
      "smtp_port, smtp_security) VALUES (2, 'Inne', 'inne@firma.example', 'inne', 'h', 993, 'tls', 'h', 465, "
      "'tls');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (5, 2, 'INBOX', 'INBOX', 'inbox');"
      "UPDATE accounts SET sla = '{\"1\":60}', sla_work = 0");
  const auto now = clock_.unix_seconds();
  const auto open = add_ticket("open", 1);
  add_message(open, kInbox, now - 600);
  // A closed ticket whose clock still runs: the recompute ends its interval into reply_log.
  const auto closed_running = add_ticket("closed", 1);
  add_message(closed_running, kInbox, now - 600);
  exec("UPDATE tickets SET reply_start = " + std::to_string(now - 600) + ", reply_total = 3600, reply_first = 1 " +
       "WHERE id = " + std::to_string(closed_running));
  const auto closed_idle = add_ticket("closed", 1);
  add_message(closed_idle, kInbox, now - 600);
  const auto other = add_ticket("open", 1, 2);
  add_message(other, 5, now - 600);

  ASSERT_TRUE(sla::sla_recompute_account(conn_, 1).ok());
  // Working hours are off, so the 60 minutes run straight from the message: 3600 seconds after now
  // - 600.
  EXPECT_EQ(opt_int("SELECT reply_due FROM tickets WHERE id = " + std::to_string(open)), now - 600 + 3600);
  EXPECT_EQ(opt_int("SELECT reply_start FROM tickets WHERE id = " + std::to_string(closed_running)), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM reply_log WHERE ticket_id = " + std::to_string(closed_running)), 1);
  EXPECT_EQ(opt_int("SELECT reply_start FROM tickets WHERE id = " + std::to_string(closed_idle)), std::nullopt);
  EXPECT_EQ(opt_int("SELECT reply_start FROM tickets WHERE id = " + std::to_string(other)), std::nullopt);
}

TEST_F(SlaRecompute, ADatabaseFailureIsReturned) {
  const auto t = add_ticket("open", 1);
  add_message(t, kInbox, clock_.unix_seconds());
  // The trigger aborts any UPDATE that names reply_start, so the recompute fails when it writes
  // the clock.
  exec("CREATE TRIGGER no_clock BEFORE UPDATE OF reply_start ON tickets BEGIN SELECT RAISE(ABORT, 'nope'); END");
  auto st = sla::sla_recompute_account(conn_, 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Db);
}

}  // namespace
}  // namespace torvelle::tickets::test
