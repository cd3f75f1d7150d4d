#include "sync_run/scheduler_task.h"

#include "connectors/operations.h"
#include "lib/tasks.h"
#include "sync/history_load.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace torvelle::sync_run {

void sync_scheduler(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state, std::stop_token stop) {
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
