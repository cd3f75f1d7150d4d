/*
 * Checks that run_blocking_until returns a call's value, or gives up on the deadline or a stop
 * request while the call itself is still blocked. Notify objects hold the call at a known point,
 * and a fake clock lets the deadline pass without real waiting.
 */
#include "runtime/blocking_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "runtime/fake_clock.h"

namespace torvelle::runtime {
namespace {

using namespace std::chrono_literals;

TEST(BlockingCall, ReturnsTheValueWhenTheCallEndsInTime) {
  auto outcome = run_blocking_until([] { return std::string("resolved"); }, Deadline::never(), {});
  EXPECT_EQ(outcome.status, WaitResult::Ready);
  EXPECT_EQ(outcome.value, std::optional<std::string>("resolved"));
}

TEST(BlockingCall, AbandonedAtTheDeadlineAndLeftToFinishAlone) {
  FakeClock fake;
  auto started = std::make_shared<Notify>();
  auto release = std::make_shared<Notify>();
  auto finished = std::make_shared<Notify>();
  BlockingOutcome<std::string> outcome;
  std::jthread caller([&] {
    // The call owns what it touches: shared pointers, by value.
    outcome = run_blocking_until(
        [started, release, finished] {
          started->notify();
          release->wait({});
          finished->notify();
          return std::string("late answer");
        },
        Deadline::after(20s, fake), {});
  });
  ASSERT_EQ(started->wait_until(Deadline::after(10s), {}), WaitResult::Ready);
  // Time moves only once the caller is waiting on the fake clock. The 10 s limits around it take
  // no clock argument and so don't depend on this one being advanced.
  ASSERT_TRUE(fake.wait_for_waiters(1));
  fake.advance(20s);
  // The caller thread writes outcome, so it must be joined before outcome is read.
  caller.join();
  EXPECT_EQ(outcome.status, WaitResult::TimedOut);
  EXPECT_FALSE(outcome.value);
  // The abandoned call still runs to its end and stores into state the caller no longer holds.
  release->notify();
  EXPECT_EQ(finished->wait_until(Deadline::after(10s), {}), WaitResult::Ready);
}

TEST(BlockingCall, StopEndsTheWait) {
  FakeClock fake;
  auto release = std::make_shared<Notify>();
  BlockingOutcome<int> outcome;
  std::jthread caller([&](std::stop_token stop) {
    outcome = run_blocking_until(
        [release] {
          release->wait({});
          return 1;
        },
        Deadline::never(fake), stop);
  });
  ASSERT_TRUE(fake.wait_for_waiters(1));
  caller.request_stop();
  caller.join();
  EXPECT_EQ(outcome.status, WaitResult::Stopped);
  EXPECT_FALSE(outcome.value);
  // Lets the abandoned call return instead of staying blocked on release.
  release->notify();
}

}  // namespace
}  // namespace torvelle::runtime
