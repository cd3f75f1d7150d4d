/*
 * Keeps task handles in a mutex-guarded list so that their owner can stop them together.
 */
#include "sync/sync_tasks.h"

#include <algorithm>

namespace torvelle::sync {

void SyncTaskSet::add(runtime::TaskHandle h) {
  std::lock_guard lock(m_);
  std::erase_if(handles_, [](const runtime::TaskHandle& t) { return t.is_finished(); });
  handles_.push_back(std::move(h));
}

void SyncTaskSet::abort_and_join() {
  std::vector<runtime::TaskHandle> taken;
  {
    std::lock_guard lock(m_);
    // A handle added after this swap lands in the emptied list and is not stopped by this call.
    taken.swap(handles_);
  }
  // Aborting all before the first join lets the tasks wind down side by side.
  for (const auto& h : taken) h.abort();
  for (const auto& h : taken) h.join();
}

std::size_t SyncTaskSet::size() const {
  std::lock_guard lock(m_);
  return handles_.size();
}

SyncTaskSet& sync_process_tasks() {
  // Never destroyed: detached tasks may still end after main returns.
  static auto* set = new SyncTaskSet();
  return *set;
}

void sync_tasks_abort_all() { sync_process_tasks().abort_and_join(); }

}  // namespace torvelle::sync
