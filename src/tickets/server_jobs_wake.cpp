/*
 * Signals the server-job task, then calls the installed observer, if there is one.
 */
#include "tickets/server_jobs_wake.h"

#include "sync/wake_signal.h"

#include <mutex>
#include <utility>

namespace torvelle::tickets {

namespace {
std::mutex g_mutex;
std::function<void()> g_observer;
}  // namespace

void server_jobs_wake() {
  sync::server_job_wake().notify();
  std::function<void()> observer;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the call runs outside g_mutex; an observer that replaces itself would
    // otherwise lock the mutex twice.
    observer = g_observer;
  }
  if (observer) observer();
}

std::function<void()> server_jobs_wake_observer(std::function<void()> observer) {
  std::lock_guard lock(g_mutex);
  return std::exchange(g_observer, std::move(observer));
}

}  // namespace torvelle::tickets
