// FakeClock: a Clock for tests whose time moves only when the test says so. advance(d) moves the
// monotonic and the wall time together and wakes every wait whose deadline it reaches; set_wall(t)
// moves the wall time alone (a changed system clock). A wait_until on it ends when its deadline is
// reached or its stop token fires, never by real time passing. Threads blocked in wait_until, and
// kernel waits registered as Clock::Waiter (fd waits), count as waiters: a test calls
// wait_for_waiters(n) to know that its workers are parked before it advances, so it needs no
// sleeps. Install it as the process clock with ScopedClock. All members are thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "runtime/clock.h"

namespace torvelle::runtime {

class FakeClock final : public Clock {
 public:
  // 2024-01-01T00:00:00Z.
  static constexpr std::int64_t kDefaultUnixSeconds = 1704067200;

  explicit FakeClock(WallTime wall_start = WallTime(std::chrono::seconds(kDefaultUnixSeconds)));

  Instant monotonic() const override;
  WallTime wall() const override;
  bool wait_until(Instant deadline, std::stop_token stop) override;
  bool add_waiter(Waiter& w) override;
  void remove_waiter(Waiter& w) override;

  void advance(Duration d);
  void set_wall(WallTime t);
  void set_unix_seconds(std::int64_t s) { set_wall(WallTime(std::chrono::seconds(s))); }

  // Threads now blocked in wait_until plus registered kernel waiters.
  std::size_t waiters() const;
  // Blocks (in real time) until at least `n` waiters are blocked; false if that did not happen
  // within `real_timeout`, so that a broken test fails instead of hanging.
  bool wait_for_waiters(std::size_t n, std::chrono::milliseconds real_timeout = std::chrono::seconds(10));

 private:
  mutable std::mutex m_;
  std::condition_variable_any time_cv_;
  std::condition_variable waiters_cv_;
  Instant now_;
  WallTime wall_;
  std::size_t blocked_ = 0;
  std::vector<Waiter*> kernel_waiters_;
};

}  // namespace torvelle::runtime
