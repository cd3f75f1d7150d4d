#include "mail/server_jobs_wake.h"

#include <mutex>
#include <utility>


namespace torvelle::mail {

namespace {
std::mutex g_mutex;
std::function<void()> g_observer;
}  // namespace

runtime::WakeSignal& server_job_wake() {
  // Never destroyed: a task still waiting on it while the process exits must not find its
  // waiter list gone.
  static auto* signal = new runtime::WakeSignal();
  return *signal;
}

void server_jobs_wake() {
  server_job_wake().notify();
  std::function<void()> observer;
  {
    std::lock_guard lock(g_mutex);
    observer = g_observer;
  }
  if (observer) observer();
}

std::function<void()> server_jobs_wake_observer(std::function<void()> observer) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_observer, std::move(observer));
}

}  // namespace torvelle::mail
