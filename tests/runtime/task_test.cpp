/*
 * Exercises a thread pool through the handles it gives out: running, aborting, detaching, queueing
 * under a cap, exceptions, idle threads and destruction. Tasks signal progress through Notify
 * objects, and the test waits for "started" before it aborts or counts, because until then a task
 * may still be queued. Most waits are ended by a notify or a stop request, so the outcome does not
 * hang on thread timing.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include "runtime/deadline.h"
#include "runtime/fake_clock.h"
#include "runtime/notify.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;

// A bound on real waits for other threads, so that a fault fails the test instead of hanging it.
constexpr auto kRealBound = 10s;

bool wait_real(Notify& n) { return n.wait_until(Deadline::after(kRealBound), {}) == WaitResult::Ready; }

TEST(Tasks, SpawnRunsAndJoinWaitsForTheEnd) {
  TaskPool pool;
  std::atomic<int> value{0};
  // The increments differ so that the sum shows each task ran once: 1 + 10 = 11, while a repeat
  // would give 12 or 21.
  TaskHandle with_token = pool.spawn([&](std::stop_token) { value += 1; });
  TaskHandle without_token = pool.spawn([&] { value += 10; });
  with_token.join();
  without_token.join();
  EXPECT_TRUE(with_token.is_finished());
  EXPECT_FALSE(with_token.failed());
  EXPECT_EQ(value, 11);
  // A handle with no task counts as finished, and abort and join on it return at once.
  TaskHandle empty;
  EXPECT_TRUE(empty.is_finished());
  empty.abort();
  empty.join();
}

TEST(Tasks, AbortEndsTheTaskAtItsWait) {
  TaskPool pool;
  Notify started;
  Notify never_notified;
  std::atomic<WaitResult> result{WaitResult::Ready};
  TaskHandle task = pool.spawn([&](std::stop_token stop) {
    started.notify();
    result = never_notified.wait(stop);
  });
  ASSERT_TRUE(wait_real(started));
  EXPECT_FALSE(task.is_finished());
  task.abort();
  task.join();
  EXPECT_EQ(result, WaitResult::Stopped);
}

TEST(Tasks, AbortEndsATimedSleepOnTheFakeClockWithoutTimePassing) {
  FakeClock fake;
  // sleep_for is given no clock, so the fake one has to be installed before the task starts. Being
  // declared before the pool, it is also removed after the pool is gone.
  ScopedClock installed(fake);
  TaskPool pool;
  std::atomic<int> outcome{-1};  // 1 slept to the end, 0 stopped early
  TaskHandle task = pool.spawn([&](std::stop_token stop) { outcome = sleep_for(30s, stop) ? 1 : 0; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  const auto before = fake.monotonic();
  task.abort();
  task.join();
  EXPECT_EQ(outcome, 0);
  // Time has not moved, so the stop request ended the 30 s sleep.
  EXPECT_EQ(fake.monotonic(), before);
  EXPECT_EQ(fake.waiters(), 0u);
}

TEST(Tasks, DroppedHandleDetachesAndTheTaskRunsOn) {
  TaskPool pool;
  // Nobody joins this task, so it shares ownership of both signals; as locals declared after the
  // pool they would otherwise be destroyed before it.
  auto go = std::make_shared<Notify>();
  auto done = std::make_shared<Notify>();
  pool.spawn([go, done](std::stop_token stop) {
    if (go->wait(stop) == WaitResult::Ready) done->notify();
  });
  // If the task has not reached its wait yet, the permit is stored and taken there, so either
  // order works.
  go->notify();
  EXPECT_TRUE(wait_real(*done));
}

TEST(Tasks, CapQueuesAndAnAbortedQueuedTaskNeverRuns) {
  TaskPool pool({.tasks = 1, .blocking = 1});
  Notify started;
  Notify release;
  std::atomic<bool> second_ran{false};
  TaskHandle first = pool.spawn([&](std::stop_token stop) {
    started.notify();
    release.wait(stop);
  });
  // Once first is running it holds the only slot and has left the queue, which makes the count of
  // 2 below exact.
  ASSERT_TRUE(wait_real(started));
  TaskHandle second = pool.spawn([&] { second_ran = true; });
  TaskHandle third = pool.spawn([] {});
  EXPECT_EQ(pool.queued(), 2u);
  // Aborted before the slot is released; the other way round, second could already have started.
  second.abort();
  release.notify();
  first.join();
  second.join();
  third.join();
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(third.is_finished());
}

TEST(Tasks, BlockingWorkHasItsOwnCap) {
  TaskPool pool({.tasks = 1, .blocking = 1});
  Notify blocking_started;
  Notify release;
  TaskHandle heavy = pool.spawn_blocking([&](std::stop_token stop) {
    blocking_started.notify();
    release.wait(stop);
  });
  ASSERT_TRUE(wait_real(blocking_started));
  // A second heavy job waits for the first; an ordinary task does not.
  TaskHandle heavy2 = pool.spawn_blocking([] {});
  Notify task_ran;
  TaskHandle task = pool.spawn([&] { task_ran.notify(); });
  EXPECT_TRUE(wait_real(task_ran));
  task.join();
  // task has ended and heavy runs, so the one entry left is heavy2.
  EXPECT_EQ(pool.queued(), 1u);
  EXPECT_FALSE(heavy2.is_finished());
  release.notify();
  heavy2.join();
  heavy.join();
}

TEST(Tasks, AnEscapingExceptionIsContained) {
  // With a single slot the second spawn can only run if the throwing task gave its slot back.
  TaskPool pool({.tasks = 1});
  TaskHandle bad = pool.spawn([]() { throw std::runtime_error("boom"); });
  bad.join();
  EXPECT_TRUE(bad.failed());
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

TEST(Tasks, CapturesAreGoneWhenJoinReturns) {
  TaskPool pool;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  // The move empties the outer pointer and leaves the closure as owner, so watch expires when the
  // pool destroys the closure, which has to happen before join returns.
  TaskHandle task = pool.spawn([token = std::move(token)] {});
  task.join();
  EXPECT_TRUE(watch.expired());
}

TEST(Tasks, IdleWorkersRetire) {
  TaskPool pool({.idle_timeout = 1ms});
  pool.spawn([] {}).join();
  // Retirement runs on real time; poll briefly for it.
  for (int i = 0; i < 5000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  // A retired pool starts threads again.
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; }).join();
  EXPECT_TRUE(ran);
}

TEST(Tasks, PoolDestructorAbortsRunningAndDropsQueuedTasks) {
  std::atomic<WaitResult> result{WaitResult::Ready};
  std::atomic<bool> queued_ran{false};
  // The handles and everything the tasks refer to are declared outside the block, so they are
  // still alive while the pool's destructor ends the tasks.
  TaskHandle running;
  TaskHandle queued;
  Notify started;
  Notify never_notified;
  {
    TaskPool pool({.tasks = 1});
    running = pool.spawn([&](std::stop_token stop) {
      started.notify();
      result = never_notified.wait(stop);
    });
    ASSERT_TRUE(wait_real(started));
    queued = pool.spawn([&] { queued_ran = true; });
  }
  // No join is needed here: the destructor has already brought both handles to their finished
  // state.
  EXPECT_TRUE(running.is_finished());
  EXPECT_TRUE(queued.is_finished());
  EXPECT_EQ(result, WaitResult::Stopped);
  EXPECT_FALSE(queued_ran);
}

TEST(Tasks, ProcessPoolFunctions) {
  std::atomic<int> n{0};
  TaskHandle a = spawn([&] { ++n; });
  TaskHandle b = spawn_blocking([&] { ++n; });
  a.join();
  b.join();
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace torvelle::runtime
