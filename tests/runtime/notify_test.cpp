/*
 * Checks a one-permit notifier against a fake clock that moves when the test advances it, so
 * timeouts are exact and cost no real time. In the threaded tests a waiter blocks,
 * wait_for_waiters confirms it is registered, and then the test notifies, advances or stops.
 * Without that step a notify could land before the wait and be stored, hiding the path under test.
 */
#include "runtime/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/fake_clock.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Notify, StoresAtMostOnePermit) {
  FakeClock fake;
  Notify n;
  n.notify();
  n.notify();
  n.notify();
  EXPECT_EQ(n.wait_until(fake.monotonic() + 10s, {}, fake), WaitResult::Ready);
  // Starts at the value the test does not expect, so a waiter that never wrote its result could
  // not pass.
  std::atomic<WaitResult> second{WaitResult::Ready};
  std::atomic<bool> done{false};
  std::jthread waiter([&] {
    second = n.wait_until(fake.monotonic() + 10s, {}, fake);
    done = true;
  });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(9s);
  EXPECT_FALSE(done);
  fake.advance(1s);
  waiter.join();
  EXPECT_EQ(second, WaitResult::TimedOut);
}

TEST(Notify, WakesABlockedWaiterWithoutLeavingAPermit) {
  FakeClock fake;
  Notify n;
  std::atomic<WaitResult> result{WaitResult::TimedOut};
  std::jthread waiter([&] { result = n.wait_until(Deadline::never(fake), {}); });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  n.notify();
  waiter.join();
  EXPECT_EQ(result, WaitResult::Ready);
  // The deadline is already reached, so only a leftover permit could give Ready.
  EXPECT_EQ(n.wait_until(fake.monotonic(), {}, fake), WaitResult::TimedOut);
}

TEST(Notify, OneNotifyWakesOneOfTwoWaiters) {
  FakeClock fake;
  Notify n;
  // One deadline for both waiters, so a single 5 s advance ends whichever was not notified.
  const auto deadline = fake.monotonic() + 5s;
  std::atomic<int> ready{0};
  std::atomic<int> timed_out{0};
  auto wait = [&] {
    auto r = n.wait_until(deadline, {}, fake);
    (r == WaitResult::Ready ? ready : timed_out)++;
  };
  std::jthread a(wait);
  std::jthread b(wait);
  ASSERT_TRUE(fake.wait_for_waiters(2));
  n.notify();
  // Whichever was woken reports Ready even if the deadline is reached before it runs again.
  fake.advance(5s);
  a.join();
  b.join();
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(timed_out, 1);
}

TEST(Notify, StopEndsTheWaitAndKeepsThePermit) {
  FakeClock fake;
  Notify n;
  std::atomic<WaitResult> result{WaitResult::Ready};
  std::jthread waiter([&](std::stop_token stop) { result = n.wait_until(Deadline::never(fake), stop); });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(result, WaitResult::Stopped);

  // A caller already asked to stop does not take the permit.
  n.notify();
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(n.wait(stopped.get_token()), WaitResult::Stopped);
  EXPECT_EQ(n.wait({}), WaitResult::Ready);
}

TEST(Notify, RealClockDeadlineInThePastTimesOutAtOnce) {
  Notify n;
  EXPECT_EQ(n.wait_until(Deadline::after(0s), {}), WaitResult::TimedOut);
}

}  // namespace
}  // namespace torvelle::runtime
