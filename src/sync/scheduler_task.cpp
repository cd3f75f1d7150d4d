// The scheduler task with the real account runs and background starts (see schedule.h).
#include "connectors/operations.h"
#include "lib/tasks.h"
#include "sync/account_run.h"
#include "sync/later_steps.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"

namespace torvelle::sync {

namespace {

// Starts `task` as a per-profile task unless its worker runs already; the task clears the flag
// when it ends. A start refused because the caller is being stopped leaves the flag clear.
template <class F>
void start_once(Worker worker, std::stop_token parent, F task) {
  if (!running_flag_claim(worker)) return;
  auto handle = spawn_profile_task(
      [worker, task = std::move(task)](std::stop_token st) mutable {
        task(st);
        running_flag_release(worker);
      },
      std::move(parent));
  if (!handle.valid()) running_flag_release(worker);
}

}  // namespace

void sync_scheduler(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state, std::stop_token stop) {
  SchedulerHooks hooks;
  hooks.start_run = [&](std::shared_ptr<SchedulerShared> shared, std::int64_t account, bool quick) {
    spawn_profile_task([store, state, shared = std::move(shared), account,
                        quick](std::stop_token st) { account_sync_run(*store, *state, *shared, account, quick, st); },
                       stop);
  };
  hooks.start_history = [&] {
    start_once(Worker::HeadersHistoryLoader, stop,
               [store, state](std::stop_token st) { headers_history_task(*store, *state, st); });
    start_once(Worker::AutoHistoryLoader, stop, [store, state](std::stop_token st) {
      auto_history_task(*store, *state, st);
      // The bodies the automatic load queued are downloaded next.
      if (!st.stop_requested()) history_bodies_start(store, state, st);
    });
    history_bodies_start(store, state, stop);
    spawn_profile_task([store](std::stop_token st) { connectors::connector_pass_task(*store, st); }, stop);
  };
  sync_scheduler_loop(*store, *state, hooks, stop);
}

void history_bodies_start(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state,
                          std::stop_token parent) {
  start_once(Worker::HistoryBodyLoader, std::move(parent),
             [store, state](std::stop_token st) { history_bodies_task(*store, *state, st); });
}

}  // namespace torvelle::sync
