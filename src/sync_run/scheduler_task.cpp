#include "sync_run/scheduler_task.h"

#include <cstdio>

#include "connectors/operations.h"
#include "lib/tasks.h"
#include "statesync/merge.h"
#include "sync/account_session.h"
#include "sync/history_load.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace torvelle::sync_run {

namespace {

// A state-sync merge cut at the last exit (a kill, the profile locked) is finished here, before
// the first account run: no exchange runs beside it, and the profile does not stay half merged
// while the server is out of reach. The windows hear of it as of an account run's end.
void finish_cut_merge(store::Store& store, std::stop_token stop) {
  auto sync_store = sync::SyncStore::begin(store);
  if (!sync_store.ok()) return;
  auto finished = statesync::merge_finish_cut(*sync_store, stop);
  if (!finished.ok()) {
    if (!stop.stop_requested()) {
      std::fprintf(stderr, "synchronizacja stanu: dokończenie przerwanego scalania: %s\n",
                   error_display(finished.error()).c_str());
    }
    return;
  }
  if (!*finished) return;
  sync::pending_changes().fetch_or((*finished)->change_events);
  announce_sync_changes();
}

}  // namespace

void sync_scheduler(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state, std::stop_token stop) {
  finish_cut_merge(*store, stop);
  if (stop.stop_requested()) return;
  sync::SchedulerHooks hooks;
  hooks.start_run = [&](std::shared_ptr<sync::SchedulerShared> shared, std::int64_t account, bool quick) {
    spawn_profile_task([store, state, shared = std::move(shared), account,
                        quick](std::stop_token st) { account_sync_run(*store, *state, *shared, account, quick, st); },
                       stop);
  };
  hooks.start_history = [&] {
    sync::worker_start_once(Worker::HeadersHistoryLoader, stop,
                            [store, state](std::stop_token st) { sync::headers_history_task(*store, *state, st); });
    sync::worker_start_once(Worker::AutoHistoryLoader, stop, [store, state](std::stop_token st) {
      sync::auto_history_task(*store, *state, st);
      // The bodies the automatic load queued are downloaded next.
      if (!st.stop_requested()) sync::history_bodies_start(store, state, st);
    });
    sync::history_bodies_start(store, state, stop);
    spawn_profile_task([store](std::stop_token st) { connectors::connector_pass_task(*store, st); }, stop);
  };
  sync::sync_scheduler_loop(*store, *state, hooks, stop);
}

}  // namespace torvelle::sync_run
