// Clock: the one source of time for the core, so that tests run on a fake clock and never sleep.
// The process clock is the real one unless a test installs another with ScopedClock. Every
// timed wait in the core (sleeps, deadlines, auto-lock, throttles) goes through Clock::wait_until,
// which also returns early when the caller's stop token is triggered. Waits that must block in the
// kernel instead (poll on a socket) register a Clock::Waiter while they block, so that a clock whose
// time moves only by hand can wake them (lib/fd_wait.h). Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace torvelle::runtime {

class Clock;
// The process clock.
Clock& clock();

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual Instant monotonic() const = 0;
  virtual WallTime wall() const = 0;
  // Blocks until `deadline` (true) or until `stop` is requested (false).
  virtual bool wait_until(Instant deadline, std::stop_token stop) = 0;

  std::int64_t unix_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(wall().time_since_epoch()).count();
  }
  bool sleep_for(Duration d, std::stop_token stop) { return wait_until(monotonic() + d, std::move(stop)); }

  // A wait blocked outside wait_until. time_moved() is called from the thread that moves the
  // time, under the clock's lock: it must only signal (write an eventfd), never block or call the
  // clock.
  class Waiter {
   public:
    virtual void time_moved() = 0;

   protected:
    ~Waiter() = default;
  };
  // Registers `w` for as long as it blocks. A clock whose time moves only by hand counts it as a
  // blocked waiter, calls time_moved() on every change and returns true. The real clock returns
  // false and keeps nothing: its time flows by itself, so the waiter blocks with a real timeout.
  virtual bool add_waiter(Waiter& w) {
    (void)w;
    return false;
  }
  // After it returns, `w` gets no more calls.
  virtual void remove_waiter(Waiter& w) { (void)w; }
};

// Sleeps on the process clock: true after `d`, false as soon as `stop` is requested.
inline bool sleep_for(Clock::Duration d, std::stop_token stop) {
  return clock().sleep_for(d, std::move(stop));
}

// Installs `c` as the process clock for its lifetime (tests).
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

}  // namespace torvelle::runtime
