/*
 * Checks the fake clock and the deadlines built on it, and that waits on the real clock obey a
 * stop request. Tests that wait start a thread, use wait_for_waiters to be sure it is inside the
 * wait, and only then advance time or request a stop. A wait returns true when its time is reached
 * and false when it is stopped.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/deadline.h"
#include "runtime/fake_clock.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, WaitEndsWhenTimeReachesTheDeadlineAndNotBefore) {
  FakeClock fake;
  // -1 means that the wait hasn't returned yet, which sets it apart from both outcomes, 1 for
  // reached and 0 for stopped.
  std::atomic<int> result{-1};
  const auto deadline = fake.monotonic() + 10s;
  std::jthread waiter([&] { result = fake.wait_until(deadline, {}) ? 1 : 0; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(9s);
  // The waiter rechecks under the clock's lock and stays counted while it still waits.
  EXPECT_EQ(fake.waiters(), 1u);
  EXPECT_EQ(result, -1);
  // 9 s and 1 s make exactly the 10 s deadline, so reaching it is enough to end the wait.
  fake.advance(1s);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fake.waiters(), 0u);
}

TEST(FakeClock, StopTokenEndsTheWait) {
  FakeClock fake;
  std::atomic<int> result{-1};
  // The deadline is the largest instant, so only the stop token can end this wait.
  std::jthread waiter(
      [&](std::stop_token stop) { result = fake.wait_until(Clock::Instant::max(), stop) ? 1 : 0; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(result, 0);
}

TEST(FakeClock, PastDeadlineAndStoppedTokenReturnAtOnce) {
  FakeClock fake;
  // A deadline equal to the current time already counts as reached.
  EXPECT_TRUE(fake.wait_until(fake.monotonic(), {}));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(fake.wait_until(fake.monotonic() + 1h, stopped.get_token()));
  // Neither call above left a waiter behind, so this gives up after 1 ms.
  EXPECT_FALSE(fake.wait_for_waiters(1, 1ms));
}

TEST(FakeClock, AdvanceMovesBothTimesAndSetWallOnlyTheWallTime) {
  FakeClock fake;
  const auto start = fake.monotonic();
  EXPECT_EQ(fake.unix_seconds(), FakeClock::kDefaultUnixSeconds);
  fake.advance(90s);
  EXPECT_EQ(fake.monotonic() - start, 90s);
  EXPECT_EQ(fake.unix_seconds(), FakeClock::kDefaultUnixSeconds + 90);
  // The wall time may jump backwards; the monotonic time, and with it any deadline, stays put.
  fake.set_unix_seconds(1000);
  EXPECT_EQ(fake.unix_seconds(), 1000);
  EXPECT_EQ(fake.monotonic() - start, 90s);
}

TEST(Deadline, JudgedByItsOwnClock) {
  FakeClock fake;
  Deadline d = Deadline::after(5s, fake);
  EXPECT_FALSE(d.expired());
  EXPECT_EQ(d.remaining(), 5s);
  fake.advance(3s);
  EXPECT_EQ(d.remaining(), 2s);
  fake.advance(2s);
  EXPECT_TRUE(d.expired());
  EXPECT_EQ(d.remaining(), Clock::Duration::zero());
  fake.advance(1h);
  // An hour past the deadline the remainder is still zero, not negative.
  EXPECT_EQ(d.remaining(), Clock::Duration::zero());

  Deadline never = Deadline::never(fake);
  EXPECT_TRUE(never.is_never());
  EXPECT_FALSE(never.expired());
  EXPECT_EQ(never.remaining(), Clock::Duration::max());
  // A duration beyond the clock's range saturates instead of wrapping into the past.
  EXPECT_TRUE(Deadline::after(Clock::Duration::max(), fake).is_never());
  EXPECT_TRUE(Deadline::after(-5s, fake).expired());
}

TEST(Deadline, TakesTheProcessClockInstalledByScopedClock) {
  FakeClock fake;
  ScopedClock installed(fake);
  // No clock is passed here, so the deadline takes the installed one. It has to be created before
  // the advance, which then ends both it and the sleeper's 30 s.
  Deadline d = Deadline::after(30s);
  EXPECT_EQ(&d.clock(), &fake);
  std::atomic<int> slept{-1};
  std::jthread sleeper([&] { slept = sleep_for(30s, {}) ? 1 : 0; });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(30s);
  sleeper.join();
  EXPECT_EQ(slept, 1);
  EXPECT_TRUE(d.expired());
  EXPECT_TRUE(d.wait({}));
}

TEST(Deadline, RealClockWaitsStopAtOnceOnStop) {
  std::stop_source stop;
  stop.request_stop();
  // The token is stopped beforehand; a wait that ignored it would hold the test for an hour.
  EXPECT_FALSE(Deadline::after(1h).wait(stop.get_token()));
  EXPECT_FALSE(sleep_for(1h, stop.get_token()));
}

}  // namespace
}  // namespace torvelle::runtime
