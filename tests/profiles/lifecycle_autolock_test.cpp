// The auto-lock timer on the fake clock: when an idle protected profile locks itself, and the
// cases that never lock; the activity touch.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/tasks.h"
#include "lifecycle_fixture.h"
#include "profiles/autolock.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "runtime/fake_clock.h"

namespace torvelle::profiles {
namespace {

using namespace std::chrono_literals;

// The fake clock, counting how often the timer's thread starts to wait on it, so a test knows
// when the timer has finished a round and sleeps again (the other per-profile tasks, such as the
// sync scheduler, wait on it too and are not counted).
class CountingClock final : public runtime::Clock {
 public:
  Instant monotonic() const override { return fake.monotonic(); }
  WallTime wall() const override { return fake.wall(); }
  bool wait_until(Instant deadline, std::stop_token stop) override {
    {
      std::lock_guard lock(m_);
      if (std::this_thread::get_id() == counted_) ++waits_;
    }
    cv_.notify_all();
    return fake.wait_until(deadline, std::move(stop));
  }
  bool wait_for_waits(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return waits_ >= n; });
  }
  std::size_t waits() {
    std::lock_guard lock(m_);
    return waits_;
  }
  void count_thread(std::thread::id id) {
    std::lock_guard lock(m_);
    counted_ = id;
  }

  runtime::FakeClock fake;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::size_t waits_ = 0;
  std::thread::id counted_;
};

class AutoLock : public testing::Test {
 protected:
  void SetUp() override {
    i18n::set_ui_language(i18n::kEnglish);
    fx.app.profiles->with_registry([](Registry& r) { r.active = "default"; });
  }
  void TearDown() override {
    stop.request_stop();
    if (timer.joinable()) timer.join();
    // The open profile's tasks (the sync scheduler) sleep on this clock: stop them and let them
    // leave it before it goes.
    profile_task_registry().drain_abort_and_join();
    for (int i = 0; i < 10000 && clock.fake.waiters() > 0; ++i) std::this_thread::sleep_for(1ms);
    i18n::set_ui_language(i18n::kPolish);
  }

  void open_default() { ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok()); }
  // Starts the timer and waits until it sleeps for the first time.
  void start_timer() {
    std::promise<void> counted;
    timer = std::thread([this, ready = counted.get_future()]() mutable {
      ready.wait();
      auto_lock_loop(fx.app, stop.get_token());
    });
    clock.count_thread(timer.get_id());
    counted.set_value();
    ASSERT_TRUE(clock.wait_for_waits(1));
  }
  // Moves the time to the timer's next round and waits until it sleeps again.
  void tick(runtime::Clock::Duration until_round = kAutoLockTick) {
    const std::size_t before = clock.waits();
    clock.fake.advance(until_round);
    ASSERT_TRUE(clock.wait_for_waits(before + 1));
  }
  bool locked() const { return fx.app.profiles->locked.load(); }

  CountingClock clock;
  runtime::ScopedClock scoped{clock};
  test::LifecycleFixture fx;
  std::stop_source stop;
  std::thread timer;
};

TEST_F(AutoLock, AnIdleProtectedProfileLocksInTheRoundAfterItsPeriod) {
  fx.auth.result = platform::SystemAuthResult::verified();
  fx.protect("default", 1);
  start_timer();
  clock.fake.advance(5s);  // the unlock comes 5 s after the timer's start
  open_default();
  fx.sink.clear();
  tick(15s);  // the timer's first round
  int rounds = 1;
  while (!locked() && rounds < 10) {
    tick();
    ++rounds;
  }
  // Rounds at 15, 35, 55 and 75 s after the unlock: the first at least 60 s idle locks.
  EXPECT_EQ(rounds, 4);
  EXPECT_EQ(fx.sink.payloads(kProfileChanged).size(), 1u);
  EXPECT_FALSE(fx.store_open());
  tick();
  EXPECT_EQ(fx.sink.payloads(kProfileChanged).size(), 1u) << "a locked profile is left alone";
}

TEST_F(AutoLock, ExactlyThePeriodIsEnoughAndATouchStartsItAgain) {
  fx.auth.result = platform::SystemAuthResult::verified();
  fx.protect("default", 1);
  open_default();
  start_timer();  // the rounds fall at 20, 40, 60 s after the unlock
  tick();
  tick();
  profile_touch(*fx.app.profiles);  // at 40 s
  tick();
  EXPECT_FALSE(locked()) << "20 s after the touch";
  tick();
  EXPECT_FALSE(locked()) << "40 s after the touch";
  tick();
  EXPECT_TRUE(locked()) << "60 s after the touch, exactly the period";
}

TEST_F(AutoLock, NoPeriodOrNoProtectionNeverLocks) {
  struct Case {
    const char* what;
    bool is_protected;
    std::uint32_t minutes;
  };
  const Case cases[] = {{"protected, period 0", true, 0}, {"unprotected, period 1", false, 1}};
  fx.auth.result = platform::SystemAuthResult::verified();
  open_default();
  start_timer();
  for (const auto& c : cases) {
    fx.app.profiles->with_registry([&](Registry& r) {
      r.profiles[0].is_protected = c.is_protected;
      r.profiles[0].auto_lock_minutes = c.minutes;
    });
    for (int i = 0; i < 12; ++i) tick();  // four minutes idle
    EXPECT_FALSE(locked()) << c.what;
  }
}

TEST_F(AutoLock, ATouchOnlyMovesTheLastActivity) {
  fx.protect("default", 1);
  clock.fake.advance(100s);
  EXPECT_TRUE(locked());
  profile_touch(*fx.app.profiles);
  EXPECT_EQ(fx.app.profiles->last_activity.load(), clock.unix_seconds());
  EXPECT_TRUE(locked()) << "a touch never unlocks";
}

}  // namespace
}  // namespace torvelle::profiles
