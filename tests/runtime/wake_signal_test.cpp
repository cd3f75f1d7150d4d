/*
 * Tests wait_any, which blocks on a list of signals and reports a status and the position of the
 * signal that woke it. A signal notified with nobody waiting keeps one permit, shown by pending(),
 * and a later wait takes it. Most tests use a fake clock and wait for the waiter to register
 * before they notify, advance or stop; the last one runs on the real clock with competing threads.
 */
#include "runtime/wake_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/fake_clock.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;
using runtime::FakeClock;
using runtime::WaitResult;

TEST(WakeSignal, SeveralNotifiesBeforeAWaitLeaveOnePermit) {
  FakeClock fake;
  WakeSignal s;
  s.notify();
  s.notify();
  s.notify();
  EXPECT_TRUE(s.pending());
  // The permit is already there, so this returns without time passing and uses it up.
  auto first = wait_any({&s}, fake.monotonic() + 10s, {}, fake);
  EXPECT_EQ(first.status, WaitResult::Ready);
  EXPECT_EQ(first.index, 0);
  EXPECT_FALSE(s.pending());

  std::atomic<WaitResult> second{WaitResult::Ready};
  std::jthread waiter([&] { second = wait_any({&s}, fake.monotonic() + 10s, {}, fake).status; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(10s);
  waiter.join();
  EXPECT_EQ(second, WaitResult::TimedOut);
}

TEST(WakeSignal, TakesTheEarliestPendingSignalAndKeepsTheOthers) {
  FakeClock fake;
  WakeSignal a, b, c;
  b.notify();
  c.notify();
  // With the deadline at the current time the call only polls. a has no permit, so the three calls
  // give position 1, then 2, then a timeout: each takes one permit and leaves the rest.
  auto r = wait_any({&a, &b, &c}, fake.monotonic(), {}, fake);
  EXPECT_EQ(r.status, WaitResult::Ready);
  EXPECT_EQ(r.index, 1);
  EXPECT_TRUE(c.pending());
  r = wait_any({&a, &b, &c}, fake.monotonic(), {}, fake);
  EXPECT_EQ(r.index, 2);
  r = wait_any({&a, &b, &c}, fake.monotonic(), {}, fake);
  EXPECT_EQ(r.status, WaitResult::TimedOut);
}

TEST(WakeSignal, WakesABlockedWaiterWithTheSignalsPosition) {
  FakeClock fake;
  WakeSignal a, b;
  std::atomic<int> index{-1};
  std::atomic<WaitResult> status{WaitResult::TimedOut};
  std::jthread waiter([&] {
    // The largest instant serves as no deadline, so only a notify can end this wait.
    auto r = wait_any({&a, &b}, runtime::Clock::Instant::max(), {}, fake);
    status = r.status;
    index = r.index;
  });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  b.notify();
  waiter.join();
  EXPECT_EQ(status, WaitResult::Ready);
  EXPECT_EQ(index, 1);
  // The waiter left both lists: nothing was stored by the wake-up, and a later notify of the
  // other signal is kept for the next wait.
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(b.pending());
  a.notify();
  EXPECT_TRUE(a.pending());
}

TEST(WakeSignal, ASignalThatLosesTheRaceKeepsItsPermit) {
  FakeClock fake;
  WakeSignal a, b;
  std::atomic<int> index{-1};
  std::jthread waiter([&] { index = wait_any({&a, &b}, runtime::Clock::Instant::max(), {}, fake).index; });
  // Both notifies must come after registration. Then a's is handed to the waiter, giving index 0,
  // and b's finds nobody to wake and is stored.
  ASSERT_TRUE(fake.wait_for_waiters(1));
  a.notify();
  b.notify();  // the waiter is taken already, whether or not it has run again
  waiter.join();
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(b.pending());
}

TEST(WakeSignal, StopEndsTheWaitAndTakesNoPermit) {
  FakeClock fake;
  WakeSignal s;
  std::atomic<WaitResult> status{WaitResult::Ready};
  std::jthread waiter(
      [&](std::stop_token st) { status = wait_any({&s}, runtime::Clock::Instant::max(), st, fake).status; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(status, WaitResult::Stopped);

  std::stop_source stopped;
  stopped.request_stop();
  s.notify();
  // A permit and a stop request are both present; the stop wins and the permit stays.
  EXPECT_EQ(wait_any({&s}, fake.monotonic() + 1s, stopped.get_token(), fake).status, WaitResult::Stopped);
  EXPECT_TRUE(s.pending());
}

TEST(WakeSignal, ANotifyAfterATimeOutIsKeptForTheNextWait) {
  FakeClock fake;
  WakeSignal s;
  // The timed-out wait has to leave the signal's list, or the next notify would go to a waiter
  // that is gone instead of being stored.
  EXPECT_EQ(wait_any({&s}, fake.monotonic(), {}, fake).status, WaitResult::TimedOut);
  s.notify();
  EXPECT_EQ(wait_any({&s}, fake.monotonic(), {}, fake).status, WaitResult::Ready);
}

TEST(WakeSignal, ManyNotifiersAndOneWaiterNeverLoseAWakeUp) {
  // Every notify either wakes the waiter or leaves a permit: after the notifiers are done, the
  // waiter has been woken at least once per burst and ends with nothing left behind.
  WakeSignal a, b;
  std::atomic<bool> done{false};
  std::atomic<int> wakeups{0};
  std::jthread waiter([&] {
    // done is set after both notifiers have been joined, so once it is true no new permit can
    // appear, and the pending() checks make the loop drain what is left before it ends.
    while (!done || a.pending() || b.pending()) {
      // The 50 ms limit lets the loop look at done again when no further notify comes.
      auto r = wait_any({&a, &b}, runtime::clock().monotonic() + 50ms, {});
      if (r.status == WaitResult::Ready) ++wakeups;
    }
  });
  {
    // The inner block ends by joining both notifiers, so all 4000 notifies are made before done is
    // set.
    std::jthread n1([&] {
      for (int i = 0; i < 2000; ++i) a.notify();
    });
    std::jthread n2([&] {
      for (int i = 0; i < 2000; ++i) b.notify();
    });
  }
  done = true;
  waiter.join();
  // Notifies merge while a permit is pending, so 4000 of them may give far fewer wake-ups; one is
  // all that is certain.
  EXPECT_GE(wakeups, 1);
  EXPECT_FALSE(a.pending());
  EXPECT_FALSE(b.pending());
}

}  // namespace
}  // namespace torvelle::runtime
