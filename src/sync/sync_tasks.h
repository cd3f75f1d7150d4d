// Tasks started by mail synchronisation, kept so that a profile lock or switch can stop them.
// SyncTaskSet is a list of task handles owned by one starter (the scheduler keeps its account
// runs and history tasks in one, and aborts and joins them when it is stopped, so nothing it
// started outlives it). sync_task_spawn records a task that has no such owner (the body loader,
// deferred attachment-text extraction) in one process-wide set, which sync_tasks_abort_all
// empties; the profile lifecycle's task registry takes this role over when it lands, and
// sync_task_spawn then forwards to it.
// Any thread may call these; each set guards its list with its own mutex, never held while a
// task is joined.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace torvelle::sync {

class SyncTaskSet {
 public:
  SyncTaskSet() = default;
  SyncTaskSet(const SyncTaskSet&) = delete;
  SyncTaskSet& operator=(const SyncTaskSet&) = delete;
  ~SyncTaskSet() { abort_and_join(); }

  template <class F>
  runtime::TaskHandle spawn(F&& fn) {
    runtime::TaskHandle h = runtime::spawn(std::forward<F>(fn));
    add(h);
    return h;
  }
  // Drops the handles of finished tasks, keeping the order of the others, and appends `h`.
  void add(runtime::TaskHandle h);
  void abort_and_join();
  std::size_t size() const;

 private:
  mutable std::mutex m_;
  std::vector<runtime::TaskHandle> handles_;
};

SyncTaskSet& sync_process_tasks();

template <class F>
runtime::TaskHandle sync_task_spawn(F&& fn) {
  return sync_process_tasks().spawn(std::forward<F>(fn));
}

// Aborts every task recorded by sync_task_spawn and waits for them to end.
void sync_tasks_abort_all();

}  // namespace torvelle::sync
