// WakeSignal: a one-permit wake-up notification that a waiter can wait on together with others
// (the scheduler waits for sync-now, reschedule and run-finished at once, or for its sleep).
// notify() wakes one waiter; with nobody waiting it stores one permit, and several notifies
// before the next wait still leave one. A wait that takes one signal leaves the others' permits
// in place, so a wake-up that was not taken is never lost. Waits go through Clock::wait_until,
// so a fake clock drives their time-outs and counts them as waiters.
// Any thread may call anything; each signal's state is behind its own lock, never held while a
// waiter blocks and never held together with another signal's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <list>
#include <mutex>
#include <stop_token>

#include "runtime/clock.h"
#include "runtime/deadline.h"

namespace torvelle::runtime {

class WakeSignal;

namespace detail {
struct SignalWaiter {
  std::stop_source wake;
  std::atomic<int> woken_by{-1};  // index of the signal that took the waiter, -1 while none
};
}  // namespace detail

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void notify();
  // True when a permit is stored (no waiter was there to take it). For tests and status.
  bool pending() const;

 private:
  friend struct WaitAny;
  struct Entry {
    detail::SignalWaiter* waiter;
    int index;  // the waiter's number for this signal
  };

  mutable std::mutex m_;
  bool permit_ = false;
  std::list<Entry> waiters_;  // oldest first
};

struct WaitAnyResult {
  runtime::WaitResult status = runtime::WaitResult::TimedOut;
  // The position in the list of the signal that woke the waiter; -1 unless status is Ready.
  int index = -1;
};

// Waits for the first of `signals`, the deadline on `c`, or `stop`. When several signals hold a
// permit, the earliest in the list is taken and the others keep theirs. A caller already asked
// to stop takes no permit.
WaitAnyResult wait_any(std::initializer_list<WakeSignal*> signals, runtime::Clock::Instant deadline,
                       std::stop_token stop, runtime::Clock& c = runtime::clock());

}  // namespace torvelle::runtime
