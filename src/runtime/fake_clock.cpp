/*
 * Keeps simulated time under one mutex and, when it advances, wakes threads in wait_until through
 * time_cv_ and registered kernel waits through time_moved(). waiters_cv_ signals the other way,
 * telling a test that a waiter has parked.
 */
#include "runtime/fake_clock.h"

#include <algorithm>

namespace torvelle::runtime {

// The monotonic time starts well away from zero so that tests may subtract from it.
FakeClock::FakeClock(WallTime wall_start) : now_(Instant(std::chrono::hours(1000))), wall_(wall_start) {}

Clock::Instant FakeClock::monotonic() const {
  std::lock_guard lock(m_);
  return now_;
}

Clock::WallTime FakeClock::wall() const {
  std::lock_guard lock(m_);
  return wall_;
}

bool FakeClock::wait_until(Instant deadline, std::stop_token stop) {
  std::unique_lock lock(m_);
  if (stop.stop_requested()) return false;
  if (now_ >= deadline) return true;
  // The lock is held from here until the wait releases it, so a test that sees this count can
  // advance without the wakeup being lost.
  ++blocked_;
  waiters_cv_.notify_all();
  bool reached = time_cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --blocked_;
  return reached && !stop.stop_requested();
}

bool FakeClock::add_waiter(Waiter& w) {
  std::lock_guard lock(m_);
  kernel_waiters_.push_back(&w);
  waiters_cv_.notify_all();
  return true;
}

void FakeClock::remove_waiter(Waiter& w) {
  std::lock_guard lock(m_);
  auto it = std::find(kernel_waiters_.begin(), kernel_waiters_.end(), &w);
  if (it != kernel_waiters_.end()) kernel_waiters_.erase(it);
}

void FakeClock::advance(Duration d) {
  {
    std::lock_guard lock(m_);
    now_ += d;
    wall_ += std::chrono::duration_cast<WallTime::duration>(d);
    // Runs under m_, which remove_waiter also takes, so no waiter is called after its removal.
    for (Waiter* w : kernel_waiters_) w->time_moved();
  }
  time_cv_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  // Nobody is woken, as waits depend on now_ alone.
  std::lock_guard lock(m_);
  wall_ = t;
}

std::size_t FakeClock::waiters() const {
  std::lock_guard lock(m_);
  return blocked_ + kernel_waiters_.size();
}

bool FakeClock::wait_for_waiters(std::size_t n, std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(m_);
  return waiters_cv_.wait_for(lock, real_timeout, [&] { return blocked_ + kernel_waiters_.size() >= n; });
}

}  // namespace torvelle::runtime
