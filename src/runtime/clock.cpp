/*
 * Holds the process clock in an atomic pointer that ScopedClock swaps and restores, and supplies
 * the real clock and the deadline arithmetic.
 */
#include "runtime/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "runtime/deadline.h"

namespace torvelle::runtime {
namespace {

class RealClock final : public Clock {
 public:
  Instant monotonic() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return std::chrono::system_clock::now(); }
  bool wait_until(Instant deadline, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true, so spurious wakeups are absorbed and only the deadline or the
    // stop token ends the wait.
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

RealClock g_real;
std::atomic<Clock*> g_clock{&g_real};

}  // namespace

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

// Nested scopes must end in reverse order, or a stale pointer is put back.
ScopedClock::ScopedClock(Clock& c) : previous_(g_clock.exchange(&c, std::memory_order_acq_rel)) {}
ScopedClock::~ScopedClock() { g_clock.store(previous_, std::memory_order_release); }

Deadline Deadline::after(Clock::Duration d, Clock& c) {
  Clock::Instant now = c.monotonic();
  if (d <= Clock::Duration::zero()) return Deadline(now, c);
  // Compares with the room left, because computing now + d first could overflow.
  if (d >= Clock::Instant::max() - now) return never(c);
  return Deadline(now + d, c);
}

Clock::Duration Deadline::remaining() const {
  if (is_never()) return Clock::Duration::max();
  Clock::Instant now = clock_->monotonic();
  return now >= at_ ? Clock::Duration::zero() : at_ - now;
}

}  // namespace torvelle::runtime
