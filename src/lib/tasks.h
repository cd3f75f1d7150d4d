// The per-profile task registry: every background loop that works for the open profile (search
// indexer, sync scheduler, flag pusher, outbox worker, history loaders, AI queue worker, bill
// reader) is started through spawn_profile_task, which records its handle, and every profile
// switch or lock drains the registry and aborts what it held (the tasks stop at their next
// wait). Beside it, the six running flags of the workers that must not run twice; a profile
// change clears them, since an aborted worker never reaches the point where it clears its own.
//
// The registry is one mutex around the list of handles, never held across a wait; spawning and
// recording happen under it together, so a drain never misses a task that was being started.
// Process-wide tasks (start-up loops, the auto-lock timer, the MCP restart) are not recorded.
// Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include "lib/app.h"
#include "runtime/task.h"

namespace torvelle {

class ProfileTaskRegistry {
 public:
  // Starts `fn` (callable as fn(std::stop_token) or fn()) and records it, after dropping the
  // handles of tasks that have already ended. When `parent` has been asked to stop (the caller
  // is itself a per-profile task being aborted), nothing starts and the handle is empty.
  template <class F>
  runtime::TaskHandle spawn(F&& fn, std::stop_token parent = {}) {
    std::lock_guard lock(mutex_);
    if (parent.stop_requested()) return {};
    prune_locked();
    runtime::TaskHandle handle = runtime::spawn(std::forward<F>(fn));
    handles_.push_back(handle);
    return handle;
  }
  // Empties the registry and aborts every task it held (without waiting for them), both under
  // the lock, so a task of the old list can no longer start a child that the next profile keeps.
  void drain_and_abort();
  // The same, then waits until every drained task has ended: for owners that are about to
  // destroy what the tasks use (a test's clock, its application).
  void drain_abort_and_join();
  // Recorded tasks that have not ended yet.
  std::size_t running() const;

 private:
  void prune_locked();

  mutable std::mutex mutex_;
  std::vector<runtime::TaskHandle> handles_;
};

ProfileTaskRegistry& profile_task_registry();

template <class F>
runtime::TaskHandle spawn_profile_task(F&& fn, std::stop_token parent = {}) {
  return profile_task_registry().spawn(std::forward<F>(fn), std::move(parent));
}

// Starts `fn(App&, std::stop_token)` as a per-profile task with the process application, for
// callers that have no application of their own; starts nothing before the start-up has set it.
template <class F>
runtime::TaskHandle spawn_tracked(F&& fn, std::stop_token parent = {}) {
  App* app = process_app();
  if (!app) return {};
  return spawn_profile_task([app, fn = std::forward<F>(fn)](std::stop_token stop) mutable { fn(*app, stop); },
                            std::move(parent));
}

// Workers that must not run twice at once.
enum class Worker : std::uint8_t {
  SearchIndexer,
  HeadersHistoryLoader,
  HistoryBodyLoader,
  AutoHistoryLoader,
  AiQueueWorker,
  BillReader,
};
inline constexpr int kWorkerKinds = 6;

// Sets the worker's flag; true when it was clear, so the caller starts the worker.
bool running_flag_claim(Worker worker);
// The worker clears its flag when it ends by itself.
void running_flag_release(Worker worker);
bool running_flag_set(Worker worker);
void running_flags_clear();

}  // namespace torvelle
