// The sync scheduler: one task per open profile that starts one account run per due account,
// the background history tasks and a connectors pass, then sleeps until the earliest next due
// time or a signal (sync-now, reschedule, a run that ended). The loop here starts what it starts
// through hooks; the task with the real runs is sync_run's (sync_run/scheduler_task.h).
//
// SyncSchedule is the bookkeeping shared by one scheduler and the runs it starts; one mutex
// guards all of it and is held only for the decisions of a pass and a run's closing update,
// never across a wait or a database call, and never together with the Store lock. The decisions
// themselves are pure functions over it (scheduler_pass_plan, next_due, sync_quick_rule), so the
// table of cases is tested on a fake clock without any server.
//
// Mail reaches the database by polling only: nothing here talks to a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

#include "lib/tasks.h"
#include "runtime/clock.h"
#include "runtime/wake_signal.h"

namespace torvelle {
struct SyncState;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::sync {

using Instant = runtime::Clock::Instant;

inline constexpr std::int64_t kDefaultSyncInterval = 120;
// A full run is due again once this much time has passed since the last successful full run.
inline constexpr std::chrono::seconds kFullRunEvery{120};
// With nothing due the scheduler sleeps this long unless signalled.
inline constexpr std::chrono::seconds kIdleSleep{3600};
// History tasks: at most this often while runs are in progress, and this often once idle.
inline constexpr std::int64_t kHistoryWhileRunning = 240;
inline constexpr std::int64_t kHistoryWhenIdle = 120;

// The stored interval if it is one of 0, 30, 60, 120, 300, 900, 1800, 3600, else 120.
// 0 means no automatic sync.
std::int64_t sync_interval_effective(std::int64_t stored);

struct SyncSchedule {
  std::mutex mutex;
  std::map<std::int64_t, Instant> last_run_end;  // the account's last run ended, any outcome
  std::map<std::int64_t, Instant> last_full_ok;  // its last successful full run ended
  std::set<std::int64_t> running;                // runs in progress
  std::set<std::int64_t> due_now;                // sync-now requests not yet acted on
  std::set<std::int64_t> rerun;                  // sync-now arrived while the run was going
  std::uint64_t runs_finished = 0;               // since the history tasks were last started
};

// One scheduler's shared part: the bookkeeping and the signal every run gives when it ends.
struct SchedulerShared {
  SyncSchedule schedule;
  runtime::WakeSignal run_finished_signal;
};

// What the scheduler task keeps between passes.
struct SchedulerMemory {
  bool sync_now_seen = false;
  bool history_wanted = true;
  std::optional<Instant> history_started_at;
};

struct AccountInterval {
  std::int64_t id = 0;
  std::int64_t interval = kDefaultSyncInterval;  // already mapped onto the allowed set
};

// When the account is due next: now when it has a sync-now request or no run yet under this
// scheduler; never (none) with interval 0 or less; else the end of its last run plus the
// interval. The caller holds the schedule's mutex.
std::optional<Instant> next_due(const SyncSchedule& schedule, Instant now, std::int64_t account_id,
                                std::int64_t interval);

// Whether a due account gets a quick run (no folder-list refresh, quota or state sync): only
// when it was not taken from due_now, its interval is 1 to 119 s, and its last successful full
// run ended less than 120 s before now (or after now).
bool sync_quick_rule(bool from_due_now, std::int64_t interval, std::optional<Instant> last_full_ok, Instant now);

struct PassPlan {
  bool start_history = false;
  std::vector<std::pair<std::int64_t, bool>> starts;  // (account id, quick), in id order
  std::optional<Instant> next_wake;                   // none: sleep kIdleSleep
};

// The decisions of one pass (forgetting vanished accounts, the sync-now pass, the history rule,
// the due accounts and the next wake-up). Takes the schedule's mutex itself. Accounts to start
// are put into `running`; the memory's history fields are updated when history starts.
PassPlan scheduler_pass_plan(SchedulerShared& shared, SchedulerMemory& memory,
                             const std::vector<AccountInterval>& accounts, Instant now);

// A run's closing bookkeeping: leaves `running`, stamps last_run_end, updates last_full_ok by
// the outcome (kept after a successful quick run, dropped after a failure), turns a rerun
// request into due_now, counts the run, then signals run_finished_signal after the mutex is
// released.
void schedule_run_finished(SchedulerShared& shared, std::int64_t account_id, bool succeeded, bool quick);

// ---- the task ------------------------------------------------------------------------------

// What a pass starts, as callbacks, so the loop is tested without servers.
struct SchedulerHooks {
  // Start the account's run as its own task (it calls schedule_run_finished when it ends).
  std::function<void(std::shared_ptr<SchedulerShared>, std::int64_t account_id, bool quick)> start_run;
  // Start the background history tasks and one connectors pass.
  std::function<void()> start_history;
  // Told after each pass, before the wait (tests count passes with it).
  std::function<void(const PassPlan&)> pass_done;
};

// The accounts and their effective intervals, in id order; empty when the profile is locked or
// the query fails.
std::vector<AccountInterval> scheduler_accounts_read(store::Store& store);

// Runs passes until `stop`. Each pass reads the accounts, plans, starts, and waits for the first
// of sync-now, reschedule, run-finished and the sleep.
void sync_scheduler_loop(store::Store& store, SyncState& state, const SchedulerHooks& hooks, std::stop_token stop);

// ---- background starts ---------------------------------------------------------------

// Starts `task` as a per-profile task unless `worker` runs already (the process-wide running
// flags of lib/tasks.h); the task clears the flag when it ends. A start refused because the
// caller is being stopped leaves the flag clear.
void worker_start_once(Worker worker, std::stop_token parent, std::function<void(std::stop_token)> task);

// Starts the background body loader unless it already runs. Safe from any thread: concurrent
// callers start at most one loader.
void history_bodies_start(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state,
                          std::stop_token parent = {});

}  // namespace torvelle::sync
