/*
 * Checks when the sync scheduler starts account runs, and whether each is quick or full. The first
 * tests call the timing rules and the pass planner directly with chosen instants; the last ones
 * run the real loop in a thread on a fake clock. In both, a planned start keeps its account
 * running until the test reports the end, and that report leaves the stamps and requests from
 * which the next pass decides. A test must therefore finish a run before the same account can
 * start again.
 */
#include "sync/schedule.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/tasks.h"
#include "runtime/fake_clock.h"
#include "store/store.h"
#include "sync/sync_state.h"
#include "sync_fixture.h"

namespace torvelle::sync {
namespace {

using namespace std::chrono_literals;
using runtime::FakeClock;

TEST(SyncInterval, OnlyTheAllowedValuesAreKept) {
  struct Case {
    std::int64_t stored, used;
  };
  // Values outside the list fall back to 120, whether negative, too large or between two allowed
  // ones: 45 does not round to 30 or 60. Zero is kept, because it turns timed runs off.
  for (Case c : {Case{0, 0}, Case{30, 30}, Case{60, 60}, Case{120, 120}, Case{300, 300}, Case{900, 900},
                 Case{1800, 1800}, Case{3600, 3600}, Case{45, 120}, Case{-30, 120}, Case{7200, 120}, Case{1, 120}}) {
    EXPECT_EQ(sync_interval_effective(c.stored), c.used) << c.stored;
  }
}

TEST(SyncQuickRule, Table) {
  const Instant now = Instant{} + 10000s;
  struct Case {
    const char* name;
    bool from_due_now;
    std::int64_t interval;
    std::optional<Instant> full_ok;
    bool quick;
  };
  // A quick run needs an interval below 120 and a successful full run less than 120 s old: 119 s
  // is quick, 120 s is full. A stamp 5 s after now counts as fresh. The "never" rows use an age of
  // 1 s, so only the interval or the sync-now origin can refuse them.
  const Case cases[] = {
      {"interval 30, full run 50 s ago", false, 30, now - 50s, true},
      {"interval 60, full run 119 s ago", false, 60, now - 119s, true},
      {"interval 30, full run 120 s ago", false, 30, now - 120s, false},
      {"interval 30, full run stamped after now", false, 30, now + 5s, true},
      {"interval 30, no full run yet (or it failed)", false, 30, std::nullopt, false},
      {"interval 120 never", false, 120, now - 1s, false},
      {"interval 0 never", false, 0, now - 1s, false},
      {"sync-now never", true, 30, now - 1s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_quick_rule(c.from_due_now, c.interval, c.full_ok, now), c.quick) << c.name;
}

struct Pass {
  SchedulerShared shared;
  SchedulerMemory memory;

  // Planning also changes state: the accounts it starts count as running in the next call, so
  // calling it twice is not a dry run.
  PassPlan run(const std::vector<AccountInterval>& accounts, Instant now) {
    return scheduler_pass_plan(shared, memory, accounts, now);
  }
  void finish(std::int64_t id, bool ok, bool quick, FakeClock& clock) {
    // The end of a run is stamped without a time argument, so the fake clock is installed for the
    // call; the stamp then compares with the instants given to run().
    runtime::ScopedClock use(clock);
    schedule_run_finished(shared, id, ok, quick);
  }
};

using Starts = std::vector<std::pair<std::int64_t, bool>>;

TEST(SchedulerPass, FirstPassStartsAFullRunOfEveryAccountEvenWithIntervalZero) {
  FakeClock clock;
  Pass p;
  auto plan = p.run({{1, 30}, {2, 0}, {3, 120}}, clock.monotonic());
  // The second value of each pair is the quick flag, so false is a full run. Account 2 starts too,
  // because an account that never ran is due whatever its interval.
  EXPECT_EQ(plan.starts, (Starts{{1, false}, {2, false}, {3, false}}));
  EXPECT_FALSE(plan.next_wake);  // all are running
  EXPECT_FALSE(plan.start_history);
}

TEST(SchedulerPass, TimedRunsFollowTheEndOfTheLastRunAndIntervalZeroWaitsForSyncNow) {
  FakeClock clock;
  Pass p;
  const std::vector<AccountInterval> accounts = {{1, 300}, {2, 0}};
  p.run(accounts, clock.monotonic());
  clock.advance(40s);
  p.finish(1, true, false, clock);
  p.finish(2, true, false, clock);
  // The interval counts from the end of the run: it started at 0 s and ended at 40 s, so account 1
  // is due at 340 s, not 300 s.
  const Instant ended = clock.monotonic();

  auto plan = p.run(accounts, ended);
  EXPECT_TRUE(plan.starts.empty());
  ASSERT_TRUE(plan.next_wake);
  EXPECT_EQ(*plan.next_wake, ended + 300s);  // account 2 is never due by time

  clock.advance(299s);
  EXPECT_TRUE(p.run(accounts, clock.monotonic()).starts.empty());
  clock.advance(1s);
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, false}}));

  p.memory.sync_now_seen = true;
  plan = p.run(accounts, clock.monotonic());
  EXPECT_EQ(plan.starts, (Starts{{2, false}}));  // 1 is still running: it gets a rerun
  EXPECT_TRUE(p.shared.schedule.rerun.contains(1));
}

TEST(SchedulerPass, SyncNowDuringARunMakesAFullRunRightAfterIt) {
  FakeClock clock;
  Pass p;
  const std::vector<AccountInterval> accounts = {{1, 30}, {2, 30}};
  p.run({{1, 30}}, clock.monotonic());  // account 2 is added later
  clock.advance(5s);
  p.memory.sync_now_seen = true;
  auto plan = p.run(accounts, clock.monotonic());
  EXPECT_EQ(plan.starts, (Starts{{2, false}}));
  clock.advance(5s);
  // Ending a run whose account is in rerun moves the account to due_now, so it is due at once
  // instead of 30 s later.
  p.finish(1, true, false, clock);
  EXPECT_TRUE(p.shared.schedule.due_now.contains(1));
  plan = p.run(accounts, clock.monotonic());
  EXPECT_EQ(plan.starts, (Starts{{1, false}}));  // from due_now: full although the last full run was 0 s ago
}

TEST(SchedulerPass, ShortIntervalsRunQuickUntilAFullRunIsDueOrARunFailed) {
  FakeClock clock;
  Pass p;
  const std::vector<AccountInterval> accounts = {{1, 30}};
  p.run(accounts, clock.monotonic());
  p.finish(1, true, false, clock);  // full run ends at t0

  clock.advance(30s);
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, true}}));
  clock.advance(20s);
  // This run ends 50 s after the full one, so the next is due at 80 s, still below the 120 s limit
  // for quick runs.
  p.finish(1, true, true, clock);  // a quick run keeps the full run's stamp
  clock.advance(30s);              // 80 s after the full run
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, true}}));
  // The failure comes at 80 s and the next run at 110 s. The full run's age alone would still
  // allow a quick run there, so the failure is what forces a full one.
  p.finish(1, false, true, clock);  // failed: the next one is full
  clock.advance(30s);
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, false}}));
  p.finish(1, true, false, clock);
  clock.advance(30s);
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, true}}));
  p.finish(1, true, true, clock);
  clock.advance(100s);  // 130 s after the last full run
  EXPECT_EQ(p.run(accounts, clock.monotonic()).starts, (Starts{{1, false}}));
}

TEST(SchedulerPass, DeletedAccountsAreForgottenButTheirRunsEndNormally) {
  FakeClock clock;
  Pass p;
  p.run({{1, 30}, {2, 30}}, clock.monotonic());
  // Finishing 2 leaves it with end stamps, and the sync-now below puts 1 in rerun, so the empty
  // account list has entries to drop in each container checked.
  p.finish(2, true, false, clock);
  p.memory.sync_now_seen = true;
  p.run({{1, 30}, {2, 30}}, clock.monotonic());  // 1 gets a rerun, 2 starts
  auto plan = p.run({}, clock.monotonic());
  EXPECT_TRUE(plan.starts.empty());
  EXPECT_FALSE(plan.next_wake);
  auto& s = p.shared.schedule;
  EXPECT_TRUE(s.last_run_end.empty());
  EXPECT_TRUE(s.last_full_ok.empty());
  EXPECT_TRUE(s.rerun.empty());
  // Running entries outlive their accounts, since only the end of a run removes them.
  EXPECT_EQ(s.running, (std::set<std::int64_t>{1, 2}));
  p.finish(1, true, false, clock);
  EXPECT_FALSE(s.running.contains(1));
}

TEST(SchedulerPass, NextWakeIsTheEarliestDueAccountNotRunning) {
  FakeClock clock;
  Pass p;
  const std::vector<AccountInterval> accounts = {{1, 900}, {2, 60}, {3, 3600}};
  p.run(accounts, clock.monotonic());
  p.finish(1, true, false, clock);
  clock.advance(10s);
  p.finish(3, true, false, clock);
  auto plan = p.run(accounts, clock.monotonic());
  ASSERT_TRUE(plan.next_wake);
  // Account 1 ended at 0 s and is due at 900 s; account 3 ended at 10 s and is due at 3610 s.
  // Account 2 would be due first if it were not running.
  EXPECT_EQ(*plan.next_wake, clock.monotonic() - 10s + 900s);  // 2 is running and left out
}

TEST(SchedulerPass, HistoryTasksRule) {
  FakeClock clock;
  Pass p;
  const std::vector<AccountInterval> accounts = {{1, 60}, {2, 60}};
  EXPECT_FALSE(p.run(accounts, clock.monotonic()).start_history);  // no run finished yet
  p.finish(1, true, false, clock);
  EXPECT_FALSE(p.run(accounts, clock.monotonic()).start_history);  // never started: waits for idle
  p.finish(2, true, false, clock);
  auto plan = p.run(accounts, clock.monotonic());
  EXPECT_TRUE(plan.start_history);  // idle and wanted
  // Starting the history tasks uses up the finished runs and the wish, so the next start needs a
  // new finished run.
  EXPECT_EQ(p.shared.schedule.runs_finished, 0u);
  EXPECT_FALSE(p.memory.history_wanted);

  // Runs in progress: the tasks start again only 240 s after the last start.
  p.shared.schedule.running = {1, 2};
  clock.advance(160s);
  p.finish(1, true, true, clock);
  EXPECT_FALSE(p.run(accounts, clock.monotonic()).start_history);  // 160 s, 2 still running
  clock.advance(80s);
  p.finish(1, true, true, clock);
  EXPECT_TRUE(p.run(accounts, clock.monotonic()).start_history);  // 240 s, 2 still running

  // Idle and not wanted: 120 s after the last start.
  p.finish(2, true, false, clock);
  clock.advance(119s);
  // The empty account list keeps the schedule idle: with an interval of 60 both accounts would be
  // due by now and start again.
  EXPECT_FALSE(p.run({}, clock.monotonic()).start_history);
  clock.advance(1s);
  EXPECT_TRUE(p.run({}, clock.monotonic()).start_history);

  // A sync-now pass wants them at once, if a run has finished since.
  p.finish(2, true, false, clock);
  p.memory.sync_now_seen = true;
  EXPECT_TRUE(p.run({}, clock.monotonic()).start_history);
}

TEST(SchedulerPass, NoHistoryWithoutAFinishedRunSinceTheLastStart) {
  FakeClock clock;
  Pass p;
  p.run({{1, 0}}, clock.monotonic());
  p.finish(1, true, false, clock);
  EXPECT_TRUE(p.run({{1, 0}}, clock.monotonic()).start_history);
  // Far beyond both the 120 s and the 240 s wait, so time is not what holds the tasks back.
  // Interval 0 starts no new run, hence none finishes.
  clock.advance(10000s);
  p.memory.sync_now_seen = false;
  EXPECT_FALSE(p.run({{1, 0}}, clock.monotonic()).start_history);
}

TEST(NextDue, Table) {
  SyncSchedule s;
  const Instant now = Instant{} + 1000s;
  // The three ends are equal, so only the interval and due_now can explain different answers.
  // Account 1 gets no end at all.
  s.last_run_end[2] = now - 10s;
  s.last_run_end[3] = now - 10s;
  s.last_run_end[4] = now - 10s;
  s.due_now.insert(4);
  EXPECT_EQ(next_due(s, now, 1, 120), now);         // never ran
  EXPECT_EQ(next_due(s, now, 2, 120), now + 110s);  // end + interval
  EXPECT_EQ(next_due(s, now, 3, 0), std::nullopt);  // interval 0
  EXPECT_EQ(next_due(s, now, 4, 0), now);           // sync-now request
}

TEST(HistoryBodiesStart, StartsNothingWhileTheLoaderRunsOrWhenTheCallerIsStopping) {
  auto store = std::make_shared<store::Store>();
  auto state = std::make_shared<SyncState>();
  // The test claims the flag itself in place of a loader. It must release it again, or the second
  // half would be refused for the wrong reason.
  ASSERT_TRUE(running_flag_claim(Worker::HistoryBodyLoader));  // a loader is running
  const std::size_t before = profile_task_registry().running();
  history_bodies_start(store, state);
  history_bodies_start(store, state);
  EXPECT_EQ(profile_task_registry().running(), before);
  running_flag_release(Worker::HistoryBodyLoader);

  std::stop_source stopping;
  stopping.request_stop();
  history_bodies_start(store, state, stopping.get_token());
  EXPECT_FALSE(running_flag_set(Worker::HistoryBodyLoader)) << "a refused start leaves the flag clear";
}

// ---- the loop on a fake clock ---------------------------------------------------------------

class SchedulerLoop : public ::testing::Test {
 protected:
  void SetUp() override { db_.add_account(1, 30); }
  // The loop uses the fixture's members, so it is stopped and joined here. Without start() there
  // is no thread to join.
  void TearDown() override {
    loop_.request_stop();
    if (loop_.joinable()) loop_.join();
  }

  void start() {
    // Called on the loop's thread, hence the lock. It only records the start, so the run lasts
    // until finish(), and it keeps the shared schedule that finish() needs.
    hooks_.start_run = [this](std::shared_ptr<SchedulerShared> shared, std::int64_t id, bool quick) {
      std::lock_guard lock(m_);
      shared_ = std::move(shared);
      starts_.emplace_back(id, quick);
    };
    hooks_.pass_done = [this](const PassPlan&) {
      std::lock_guard lock(m_);
      ++passes_;
    };
    loop_ = std::jthread([this](std::stop_token st) { sync_scheduler_loop(db_.store(), state_, hooks_, st); });
    wait_passes(1);
  }
  // Waits until at least `n` passes have run and the loop sleeps again.
  void wait_passes(std::size_t n) {
    // This polls in real time, as the fake clock moves only when a test advances it.
    for (int i = 0; i < 5000 && passes() < n; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GE(passes(), n);
    // A counted pass may not have gone to sleep yet. Waiting for a sleeper on the clock makes sure
    // the next advance meets a loop that is already waiting.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
  }
  // Something that should wake the loop for one more pass.
  template <class F>
  void then_one_pass(F&& f) {
    // Read before f(), because the loop may complete its pass before f() returns.
    const std::size_t before = passes();
    f();
    wait_passes(before + 1);
  }
  std::size_t passes() {
    std::lock_guard lock(m_);
    return passes_;
  }
  Starts starts() {
    std::lock_guard lock(m_);
    return starts_;
  }
  void finish(std::int64_t id, bool ok, bool quick) {
    // The pointer is copied under the lock and used after it, so the loop's hooks, which take the
    // same mutex, are not held up. A start must have been recorded first.
    std::shared_ptr<SchedulerShared> s;
    {
      std::lock_guard lock(m_);
      s = shared_;
    }
    schedule_run_finished(*s, id, ok, quick);
  }

  FakeClock clock_;
  runtime::ScopedClock use_{clock_};
  fixture::SyncDb db_;
  SyncState state_;
  SchedulerHooks hooks_;
  std::mutex m_;
  Starts starts_;
  std::size_t passes_ = 0;
  std::shared_ptr<SchedulerShared> shared_;
  // Declared last and so destroyed first: the thread ends before the clock, store and hooks it
  // uses.
  std::jthread loop_;
};

TEST_F(SchedulerLoop, RunsOnTimeAndFoldsRepeatedSyncNowIntoOnePass) {
  start();
  EXPECT_EQ(starts(), (Starts{{1, false}}));
  // The end of a run wakes the loop for a second pass, which starts nothing and sleeps until 30 s
  // after that end.
  then_one_pass([&] { finish(1, true, false); });
  clock_.advance(29s);
  EXPECT_EQ(passes(), 2u);
  then_one_pass([&] { clock_.advance(1s); });
  EXPECT_EQ(starts(), (Starts{{1, false}, {1, true}}));

  // Three sync-now signals while the run goes on: one pass puts the account in rerun, and the
  // run's end starts exactly one full run.
  then_one_pass([&] {
    sync_now_signal(state_);
    sync_now_signal(state_);
    sync_now_signal(state_);
  });
  EXPECT_EQ(starts().size(), 2u);
  // The last full run ended only 30 s ago, so a timed run would be quick; the sync-now request
  // makes this one full.
  then_one_pass([&] { finish(1, true, true); });
  EXPECT_EQ(starts(), (Starts{{1, false}, {1, true}, {1, false}}));
  then_one_pass([&] { finish(1, true, false); });
  EXPECT_EQ(starts().size(), 3u);
  EXPECT_FALSE(state_.now_signal.pending());
}

TEST_F(SchedulerLoop, RescheduleRereadsTheIntervalsAndNewAccountsStartAtOnce) {
  start();
  then_one_pass([&] { finish(1, true, false); });
  db_.add_account(2, 3600);
  db_.set_interval(1, 0);
  then_one_pass([&] { sync_reschedule_signal(state_); });
  EXPECT_EQ(starts(), (Starts{{1, false}, {2, false}}));
  then_one_pass([&] { finish(2, true, false); });
  // This goes far past account 1's old interval of 30 s, so the unchanged count shows that its new
  // interval 0 was read.
  clock_.advance(3599s);
  EXPECT_EQ(starts().size(), 2u);
  then_one_pass([&] { clock_.advance(1s); });
  EXPECT_EQ(starts().back(), (std::pair<std::int64_t, bool>{2, false}));
}

TEST_F(SchedulerLoop, WithNoAccountsItSleepsAnHourBetweenPasses) {
  db_.remove_accounts();
  start();
  // No signal follows the insert, so the loop finds the account only at its hourly pass.
  db_.add_account(5, 0);
  clock_.advance(3599s);
  EXPECT_EQ(passes(), 1u);
  then_one_pass([&] { clock_.advance(1s); });
  EXPECT_EQ(starts(), (Starts{{5, false}}));
}

TEST_F(SchedulerLoop, ALockedProfileCountsAsNoAccounts) {
  db_.lock_profile();
  start();
  EXPECT_TRUE(starts().empty());
  db_.unlock_profile();
  // The first pass found no accounts, so a signal is used to get another pass without waiting out
  // the sleep.
  then_one_pass([&] { sync_now_signal(state_); });
  EXPECT_EQ(starts(), (Starts{{1, false}}));
}

}  // namespace
}  // namespace torvelle::sync
