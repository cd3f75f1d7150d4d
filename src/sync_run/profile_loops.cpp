/*
 * Passes the application's store and sync state to the scheduler task, and does nothing when
 * either is missing.
 */
#include "sync_run/profile_loops.h"

#include "lib/app.h"
#include "sync/sync_state.h"
#include "sync_run/scheduler_task.h"

namespace torvelle::sync_run {

void sync_scheduler(App& app, std::stop_token stop) {
  if (app.store && app.sync) sync_scheduler(app.store, app.sync, std::move(stop));
}

}  // namespace torvelle::sync_run
