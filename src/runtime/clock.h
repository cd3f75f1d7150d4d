// Clock: the one source of time for the core, so that tests run on a fake clock and never sleep.
// The process clock is the real one unless a test installs another with ScopedClock. Every
// timed wait in the core (sleeps, deadlines, auto-lock, throttles) goes through Clock::wait_until,
// which also returns early when the caller's stop token is triggered. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace torvelle::runtime {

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
};

// The process clock.
Clock& clock();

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
