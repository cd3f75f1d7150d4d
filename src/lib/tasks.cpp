#include "lib/tasks.h"

#include <algorithm>
#include <array>

namespace torvelle {
namespace {

std::array<std::atomic<bool>, kWorkerKinds> g_running{};

std::atomic<bool>& flag(Worker w) { return g_running[static_cast<std::size_t>(w)]; }

}  // namespace

void ProfileTaskRegistry::prune_locked() {
  std::erase_if(handles_, [](const runtime::TaskHandle& h) { return h.is_finished(); });
}

void ProfileTaskRegistry::drain_and_abort() {
  std::vector<runtime::TaskHandle> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(handles_);
    // The stop requests go out before the lock is released: a task of the old list that starts
    // a child right after the swap would otherwise still pass the parent check and land in the
    // new list, outliving its profile. A request only wakes the task's wait, so it is cheap.
    for (auto& h : old) h.abort();
  }
  // The handles are dropped here, outside the lock.
}

void ProfileTaskRegistry::drain_abort_and_join() {
  std::vector<runtime::TaskHandle> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(handles_);
    for (auto& h : old) h.abort();
  }
  for (auto& h : old) h.join();
}

std::size_t ProfileTaskRegistry::running() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(handles_.begin(), handles_.end(), [](const runtime::TaskHandle& h) { return !h.is_finished(); }));
}

ProfileTaskRegistry& profile_task_registry() {
  static auto* registry = new ProfileTaskRegistry();
  return *registry;
}

bool running_flag_claim(Worker worker) { return !flag(worker).exchange(true); }
void running_flag_release(Worker worker) { flag(worker).store(false); }
bool running_flag_set(Worker worker) { return flag(worker).load(); }
void running_flags_clear() {
  for (auto& f : g_running) f.store(false);
}

}  // namespace torvelle
