// The server-job task on the fake clock: how long it sleeps, how signals wake it, and what a
// pass does with accounts it cannot reach.
#include "sync/server_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "imap/imap_script.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "sync/close_jobs.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

using namespace std::chrono_literals;

// Tests share one account and one closed ticket, which the close jobs refer to by id. scoped_
// refers to clock_, so clock_ has to be declared first and is destroyed last of the two.
class ServerJobsTest : public test::EnglishUi {
 protected:
  void SetUp() override {
    test::EnglishUi::SetUp();
    db_.add_account(1);
    db_.exec(
        "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
        "VALUES (1, 1, 's', 's', 'closed', 0, 0, 0)");
  }
  std::int64_t now() { return clock_.unix_seconds(); }
  // Queues a close job for ticket 1. Without an error the column is NULL, which marks a job not
  // yet tried; a text marks one that failed and is to be retried. The guard ends with the helper,
  // so the Store lock is free again when the test goes on.
  void close_job(std::int64_t queued_at, const char* error = nullptr) {
    auto g = db_.lock();
    ASSERT_TRUE(store::execute(
                    g.conn(), "INSERT INTO close_jobs (ticket_id, action, queued_at, error) VALUES (1, 'move', ?1, ?2)",
                    queued_at, error ? std::optional<std::string>(error) : std::nullopt)
                    .ok());
  }

  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_{clock_};
  fixture::SyncDb db_;
};

// The wait is the time left until the oldest untried job is ten seconds old, held between 1 and
// 60. Queued 3 seconds ago gives 10 - 3 = 7; queued 100 seconds ahead gives 110, cut to 60.
TEST_F(ServerJobsTest, WaitFollowsTheOldestPendingCloseJob) {
  struct Case {
    std::int64_t queued_ago;
    const char* error;
    std::int64_t want;
  } cases[] = {
      {3, nullptr, 7},     {8, nullptr, 2},   {9, nullptr, 1},  // under 2 seconds left: the shortest wait
      {10, nullptr, 1},    {500, nullptr, 1}, {3, "connection: refused", 60},  // retrying jobs do not shorten the wait
      {-100, nullptr, 60},                                                     // never more than 60
  };
  for (const Case& c : cases) {
    // Each case needs the table to itself, since an older row left behind would decide the wait
    // instead.
    db_.exec("DELETE FROM close_jobs");
    close_job(now() - c.queued_ago, c.error);
    EXPECT_EQ(server_job_wait_seconds(db_.store()), c.want) << c.queued_ago;
  }
  db_.exec("DELETE FROM close_jobs");
  EXPECT_EQ(server_job_wait_seconds(db_.store()), 60);
  close_job(now());
  // With the profile open, the job just queued would give 10, so the 60 below comes from the
  // locked profile. The job has to be queued first, because the database helpers throw while the
  // profile is locked.
  db_.lock_profile();
  EXPECT_EQ(server_job_wait_seconds(db_.store()), 60);
  db_.unlock_profile();
}

// A shorter grace (test runs of the headless program) moves both the wait and the pass: a job
// queued two seconds ago is left alone under the standard grace and carried out under one second.
TEST_F(ServerJobsTest, TheGraceInForceDecidesTheWaitAndWhichJobsAPassTakes) {
  // The grace is set through a free function and would carry over into later tests. A destructor
  // puts it back on every way out, including an exception from a database helper.
  struct Restore {
    ~Restore() { close_job_grace_set(kCloseJobGraceSeconds); }
  } restore;
  ServerJobHooks hooks;
  hooks.passwords = [](std::int64_t) -> Result<std::string> { return AppError::msg("no"); };
  // A job that a pass takes leaves this count whether it is carried out or fails, so the refused
  // password above does not hide that it was taken.
  const std::string pending = "SELECT COUNT(*) FROM close_jobs WHERE done_at IS NULL AND error IS NULL";

  close_job(now() - 2);
  EXPECT_EQ(server_job_wait_seconds(db_.store()), 8);
  server_job_pass(db_.store(), hooks);
  EXPECT_EQ(db_.count(pending), 1);

  // The job is now a second past its grace, so the time left is negative and the shortest wait
  // applies.
  close_job_grace_set(1);
  EXPECT_EQ(server_job_wait_seconds(db_.store()), kServerJobShortestWait);
  server_job_pass(db_.store(), hooks);
  EXPECT_EQ(db_.count(pending), 0);

  // The job already taken is cleared so that only a fresh one counts. Under the standard grace it
  // would give 10.
  db_.exec("DELETE FROM close_jobs");
  close_job(now());
  EXPECT_EQ(server_job_wait_seconds(db_.store()), kServerJobShortestWait);
}

TEST_F(ServerJobsTest, TenSignalsDuringAPassGiveOneMorePass) {
  runtime::WakeSignal wake;
  // The hooks run on the loop's thread while the test reads the counters, hence the atomics.
  std::atomic<int> passes{0};
  std::atomic<int> changed{0};
  ServerJobHooks hooks;
  hooks.passwords = [](std::int64_t) -> Result<std::string> { return AppError::msg("no"); };
  hooks.mail_changed = [&] { ++changed; };
  hooks.pass_done = [&] {
    // Signals are sent in the first pass alone; sending them in each pass would keep the loop from
    // ever going to sleep.
    if (++passes == 1)
      for (int i = 0; i < 10; ++i) wake.notify();
  };
  std::stop_source stop;
  std::thread loop([&] { server_job_loop(db_.store(), hooks, stop.get_token(), wake, clock_); });
  // Once the loop sleeps on the fake clock, all passes caused by the signals are over. A count of
  // 1 would mean the signals were lost, and 11 that each had its own pass.
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(passes.load(), 2);
  // Nothing to do: nothing announced, and the task sleeps the longest wait.
  clock_.advance(59s);
  EXPECT_EQ(passes.load(), 2);
  // This completes the 60 seconds, 59 + 1, and the third pass runs on the timeout with no signal.
  clock_.advance(1s);
  while (passes.load() < 3) std::this_thread::yield();
  ASSERT_TRUE(clock_.wait_for_waiters(1));
  EXPECT_EQ(changed.load(), 0);
  // The loop uses hooks, wake and the clock by reference, so it must end before they go out of
  // scope.
  stop.request_stop();
  loop.join();
}

TEST_F(ServerJobsTest, UnreachableAccountMarksItsJobsAndOthersStillPush) {
  test::FakeImapServer server(test::respond(test::ok_to_all()));
  // Account 2 points at the fake server, while account 1 keeps the default port and is refused its
  // password below.
  db_.add_account(2, 120, server.port());
  std::int64_t f1 = db_.add_folder(1, "INBOX"), f2 = db_.add_folder(2, "INBOX");
  std::int64_t m1 = db_.add_message(f1, 5), m2 = db_.add_message(f2, 6);
  std::int64_t waiting = db_.add_message(f1, 0);  // no UID yet: never a reason to connect
  db_.exec("INSERT INTO flag_jobs (message_id, flag, value, queued_at) VALUES (" + std::to_string(m1) +
           ", 'seen', 1, 0), (" + std::to_string(m2) + ", 'seen', 1, 0), (" + std::to_string(waiting) +
           ", 'seen', 1, 0)");
  int changed = 0;
  ServerJobHooks hooks;
  hooks.passwords = [](std::int64_t account) -> Result<std::string> {
    if (account == 1) return AppError::msg("no password in the keychain: enter it on the account's Account tab in Settings");
    return std::string("pw");
  };
  hooks.mail_changed = [&] { ++changed; };
  server_job_pass(db_.store(), hooks);
  server.join();
  EXPECT_EQ(changed, 1);
  // A pushed job is deleted, whereas the failed one keeps its row with the hook's message and one
  // attempt counted.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM flag_jobs WHERE message_id = " + std::to_string(m2)), 0);
  EXPECT_EQ(db_.text("SELECT error FROM flag_jobs WHERE message_id = " + std::to_string(m1)),
            "no password in the keychain: enter it on the account's Account tab in Settings");
  EXPECT_EQ(db_.integer("SELECT attempts FROM flag_jobs WHERE message_id = " + std::to_string(m1)), 1);
  auto cmds = test::commands(server);
  EXPECT_EQ(cmds.front(), "SELECT \"INBOX\"");
}

}  // namespace
}  // namespace torvelle::sync
