#include "runtime/wake_signal.h"

#include <vector>

namespace torvelle::runtime {

void WakeSignal::notify() {
  std::stop_source wake;
  {
    std::lock_guard lock(m_);
    bool taken = false;
    while (!waiters_.empty()) {
      Entry e = waiters_.front();
      waiters_.pop_front();
      int expected = -1;
      // A waiter listed with several signals may have been taken by another one already; it is
      // then only dropped from this list, and the wake-up goes to the next waiter or the permit.
      if (e.waiter->woken_by.compare_exchange_strong(expected, e.index)) {
        // The copy shares the stop state, so it stays valid even if the waiter returns on its
        // own time-out before we trigger it.
        wake = e.waiter->wake;
        taken = true;
        break;
      }
    }
    if (!taken) {
      permit_ = true;
      return;
    }
  }
  wake.request_stop();
}

bool WakeSignal::pending() const {
  std::lock_guard lock(m_);
  return permit_;
}

struct WaitAny {
  static WaitAnyResult run(std::initializer_list<WakeSignal*> signals, runtime::Clock::Instant deadline,
                           std::stop_token stop, runtime::Clock& c) {
    if (stop.stop_requested()) return {WaitResult::Stopped, -1};
    detail::SignalWaiter w;
    struct Listed {
      WakeSignal* signal;
      std::list<WakeSignal::Entry>::iterator pos;
    };
    std::vector<Listed> listed;
    listed.reserve(signals.size());

    int index = 0;
    for (WakeSignal* s : signals) {
      std::lock_guard lock(s->m_);
      if (s->permit_) {
        int expected = -1;
        if (w.woken_by.compare_exchange_strong(expected, index)) s->permit_ = false;
        break;  // taken by this permit, or by a signal listed earlier meanwhile
      }
      if (w.woken_by.load() != -1) break;
      listed.push_back({s, s->waiters_.insert(s->waiters_.end(), {&w, index})});
      ++index;
    }

    if (w.woken_by.load() == -1) {
      std::stop_callback forward(stop, [&w] { w.wake.request_stop(); });
      c.wait_until(deadline, w.wake.get_token());
    }

    // Leave every list we are still in. A signal whose notify took us has already removed us;
    // the others still list us unless their notify dropped us after losing the race.
    for (Listed& l : listed) {
      std::lock_guard lock(l.signal->m_);
      for (auto it = l.signal->waiters_.begin(); it != l.signal->waiters_.end(); ++it) {
        if (it->waiter == &w) {
          l.signal->waiters_.erase(it);
          break;
        }
      }
    }
    int expected = -1;
    // Claiming the waiter for nobody closes the race with a notify that comes after the wait
    // ended: it then finds no waiter to take and stores its permit.
    if (w.woken_by.compare_exchange_strong(expected, -2)) {
      return {stop.stop_requested() ? WaitResult::Stopped : WaitResult::TimedOut, -1};
    }
    return {WaitResult::Ready, expected};
  }
};

WaitAnyResult wait_any(std::initializer_list<WakeSignal*> signals, runtime::Clock::Instant deadline,
                       std::stop_token stop, runtime::Clock& c) {
  return WaitAny::run(signals, deadline, std::move(stop), c);
}

}  // namespace torvelle::runtime
