#include "runtime/notify.h"

namespace torvelle::runtime {

void Notify::notify() {
  std::stop_source wake;
  {
    std::lock_guard lock(m_);
    if (waiters_.empty()) {
      permit_ = true;
      return;
    }
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    w->woken = true;
    // A copy shares the stop state, so it stays valid even if the waiter returns (on its own
    // time-out) and its Waiter goes away before we trigger it.
    wake = w->wake;
  }
  wake.request_stop();
}

WaitResult Notify::wait(std::stop_token stop) {
  return wait_until(Clock::Instant::max(), std::move(stop), clock());
}

WaitResult Notify::wait_until(Clock::Instant deadline, std::stop_token stop, Clock& c) {
  // A stopped caller ends without consuming the permit, so a loop that waits for work does not
  // start one more round after it was asked to stop.
  if (stop.stop_requested()) return WaitResult::Stopped;
  Waiter w;
  std::list<Waiter*>::iterator pos;
  {
    std::lock_guard lock(m_);
    if (permit_) {
      permit_ = false;
      return WaitResult::Ready;
    }
    pos = waiters_.insert(waiters_.end(), &w);
  }
  {
    // One token for the clock to wait on: triggered by notify() or by the caller's stop.
    std::stop_callback forward(stop, [&w] { w.wake.request_stop(); });
    c.wait_until(deadline, w.wake.get_token());
  }
  std::lock_guard lock(m_);
  if (w.woken) return WaitResult::Ready;  // notify() has taken us off the list
  waiters_.erase(pos);
  return stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut;
}

}  // namespace torvelle::runtime
