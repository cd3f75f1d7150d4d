// The scheduler task with the real account runs and background starts (see schedule.h).
#include "services/sync_workers.h"
#include "sync/account_run.h"
#include "sync/later_steps.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync/sync_tasks.h"

namespace torvelle::sync {

void sync_scheduler(store::Store& store, SyncState& state, std::stop_token stop) {
  SyncTaskSet tasks;
  SchedulerHooks hooks;
  hooks.start_run = [&](std::shared_ptr<SchedulerShared> shared, std::int64_t account, bool quick) {
    tasks.spawn([&store, &state, shared = std::move(shared), account, quick](std::stop_token st) {
      account_sync_run(store, state, *shared, account, quick, st);
    });
  };
  hooks.start_history = [&] {
    if (once_flag_try_set(OnceTask::HeadersHistory)) {
      tasks.spawn([&store, &state](std::stop_token st) {
        headers_history_task(store, state, st);
        once_flag_clear(OnceTask::HeadersHistory);
      });
    }
    if (once_flag_try_set(OnceTask::AutoHistory)) {
      tasks.spawn([&store, &state](std::stop_token st) {
        auto_history_task(store, state, st);
        once_flag_clear(OnceTask::AutoHistory);
      });
    }
    history_bodies_start(store, state);
    tasks.spawn([&store](std::stop_token st) { services::connectors_background_pass(store, st); });
  };
  sync_scheduler_loop(store, state, hooks, stop);
  tasks.abort_and_join();
}

void history_bodies_start(store::Store& store, SyncState& state) {
  if (!once_flag_try_set(OnceTask::HistoryBodies)) return;
  sync_task_spawn([&store, &state](std::stop_token st) {
    history_bodies_task(store, state, st);
    once_flag_clear(OnceTask::HistoryBodies);
  });
}

}  // namespace torvelle::sync
