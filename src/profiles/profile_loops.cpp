/*
 * Hands the app's store and sync state to the sync scheduler, or returns at once when either is
 * unset.
 */
#include "profiles/profile_loops.h"

#include "lib/app.h"
#include "lib/tasks.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"

namespace torvelle::profiles {

void sync_scheduler(App& app, std::stop_token stop) {
  if (app.store && app.sync) sync::sync_scheduler(app.store, app.sync, std::move(stop));
}

}  // namespace torvelle::profiles
