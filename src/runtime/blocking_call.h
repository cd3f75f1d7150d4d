// run_blocking_until: runs a blocking call that cannot be cancelled (getaddrinfo) on a blocking
// worker and waits for it until a deadline or a stop. When the wait ends first, the caller gets
// TimedOut or Stopped at once and the call is abandoned: it finishes on its own thread, its
// result is dropped, and the shared slot it writes to lives until the later of the two lets go.
//
// Because the call may outlive the caller, `fn` must own everything it touches: capture by value
// (copies of host names, ports, shared_ptrs), never references or pointers into the caller's
// frame. `fn` should not throw; if it does, nobody is woken and the caller waits for its deadline.
// An abandoned call that has not started yet is dropped without running.
//
// Callable from any thread; the caller blocks (through Notify, so a fake clock drives the deadline).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "runtime/deadline.h"
#include "runtime/notify.h"
#include "runtime/task.h"

namespace torvelle::runtime {

template <class T>
struct BlockingOutcome {
  WaitResult status = WaitResult::TimedOut;
  std::optional<T> value;  // set exactly when status is Ready
};

template <class F>
auto run_blocking_until(F fn, const Deadline& deadline, std::stop_token stop)
    -> BlockingOutcome<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T> && !std::is_reference_v<T>, "the call returns a value it owns");

  struct Slot {
    Notify done;
    std::mutex m;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  TaskHandle call = spawn_blocking([slot, fn = std::move(fn)]() mutable {
    T v = fn();
    {
      std::lock_guard lock(slot->m);
      slot->value.emplace(std::move(v));
    }
    slot->done.notify();
  });

  WaitResult r = slot->done.wait_until(deadline, std::move(stop));
  std::lock_guard lock(slot->m);
  if (slot->value) return {WaitResult::Ready, std::move(slot->value)};
  call.abort();  // skips the call if it is still queued
  return {r == WaitResult::Ready ? WaitResult::TimedOut : r, std::nullopt};
}

}  // namespace torvelle::runtime
