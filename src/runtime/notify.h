// Notify: a one-permit wake-up signal between threads (the sync-now signal, "work queued").
// notify() wakes one waiting thread; when nobody waits it stores the permit, and it stores at most
// one: several notifies before a wait leave one wake-up, so the next wait returns at once and the
// one after it blocks. A wait consumes the permit. Waits block through Clock::wait_until, so a fake
// clock drives their time-outs and counts them as waiters. Any thread may call anything; the state
// is behind one internal lock that is never held while a waiter blocks.
#pragma once

#include <list>
#include <mutex>
#include <stop_token>

#include "runtime/clock.h"
#include "runtime/deadline.h"

namespace torvelle::runtime {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();
  // Ready when woken (or a permit was stored), Stopped when `stop` fires first.
  WaitResult wait(std::stop_token stop);
  // As wait, TimedOut when `deadline` on `c` passes first. A wake-up that races with the
  // deadline or the stop is reported as Ready, never lost.
  WaitResult wait_until(Clock::Instant deadline, std::stop_token stop, Clock& c = clock());
  WaitResult wait_until(const Deadline& deadline, std::stop_token stop) {
    return wait_until(deadline.instant(), std::move(stop), deadline.clock());
  }

 private:
  struct Waiter {
    std::stop_source wake;
    bool woken = false;
  };

  std::mutex m_;
  bool permit_ = false;
  std::list<Waiter*> waiters_;  // oldest first
};

}  // namespace torvelle::runtime
