/*
 * Decides when accounts sync and drives the loop that acts on those decisions. sync_scheduler_loop
 * reads the accounts, has scheduler_pass_plan turn the shared schedule into a plan, carries it out
 * through the hooks and sleeps until the next due time or a signal. A run reports its end through
 * schedule_run_finished, which updates the same schedule under its mutex and wakes the loop. Until
 * that report an account stays in `running` and is not started again, so each started run has to
 * make it.
 */
#include "sync/schedule.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "store/store.h"
#include "sync/body_loader.h"
#include "sync/sync_state.h"

namespace torvelle::sync {

namespace {

// Truncates to whole seconds, so 239.9 s counts as 239 and does not yet reach a limit of 240. A
// `to` at or before `from` gives 0, never a negative value.
std::int64_t whole_seconds(Instant from, Instant to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

void forget_missing(std::map<std::int64_t, Instant>& m, const std::set<std::int64_t>& listed) {
  std::erase_if(m, [&](const auto& kv) { return !listed.contains(kv.first); });
}
void forget_missing(std::set<std::int64_t>& m, const std::set<std::int64_t>& listed) {
  std::erase_if(m, [&](std::int64_t id) { return !listed.contains(id); });
}

}  // namespace

void active_runs_raise(SyncState& state) { state.active_runs.fetch_add(1); }

// The counter is unsigned, so a plain decrement at 0 would wrap to a huge value; the loop stops at
// 0 instead. A failed exchange reloads `cur`, and the zero test then runs again on the fresh
// value.
void active_runs_lower(SyncState& state) {
  std::uint64_t cur = state.active_runs.load();
  while (cur > 0 && !state.active_runs.compare_exchange_weak(cur, cur - 1)) {
  }
}

// Zero is in the list and stays 0, while an unlisted value such as 45 becomes 120.
std::int64_t sync_interval_effective(std::int64_t stored) {
  static constexpr std::array<std::int64_t, 8> kAllowed = {0, 30, 60, 120, 300, 900, 1800, 3600};
  return std::find(kAllowed.begin(), kAllowed.end(), stored) != kAllowed.end() ? stored : kDefaultSyncInterval;
}

// The order of the tests matters: a sync-now request or a missing first run wins over the
// interval, so even an account with interval 0 is due in those cases. The result may lie in the
// past.
std::optional<Instant> next_due(const SyncSchedule& schedule, Instant now, std::int64_t account_id,
                                std::int64_t interval) {
  if (schedule.due_now.contains(account_id)) return now;
  auto last = schedule.last_run_end.find(account_id);
  if (last == schedule.last_run_end.end()) return now;
  if (interval <= 0) return std::nullopt;
  return last->second + std::chrono::seconds(interval);
}

// With interval 60 and a full run ended at t=100, a run due at t=160 is quick (60 < 120). Quick
// runs leave last_full_ok alone, so at t=220 the difference is 120 and the run is full.
bool sync_quick_rule(bool from_due_now, std::int64_t interval, std::optional<Instant> last_full_ok, Instant now) {
  if (from_due_now) return false;
  if (interval < 1 || interval > 119) return false;
  if (!last_full_ok) return false;
  return *last_full_ok > now || now - *last_full_ok < kFullRunEvery;
}

PassPlan scheduler_pass_plan(SchedulerShared& shared, SchedulerMemory& memory,
                             const std::vector<AccountInterval>& accounts, Instant now) {
  PassPlan plan;
  SyncSchedule& s = shared.schedule;
  std::lock_guard lock(s.mutex);

  // `running` is not pruned: a vanished account's run may still be going, and its own closing
  // update removes the entry.
  std::set<std::int64_t> listed;
  for (const auto& a : accounts) listed.insert(a.id);
  forget_missing(s.last_run_end, listed);
  forget_missing(s.last_full_ok, listed);
  forget_missing(s.due_now, listed);
  forget_missing(s.rerun, listed);

  // A request for a running account waits in `rerun`, because that run may already be past the
  // mail the user wants; its end moves the request to due_now.
  if (memory.sync_now_seen) {
    memory.sync_now_seen = false;
    for (const auto& a : accounts) {
      if (s.running.contains(a.id)) {
        s.rerun.insert(a.id);
      } else {
        s.due_now.insert(a.id);
      }
    }
    memory.history_wanted = true;
  }

  // History needs at least one finished run, and its first start also waits until nothing is
  // running. This is judged before the loop below adds new runs to `running`. The count is cleared
  // only on a start, so a refused start is considered again on the next pass.
  if (s.runs_finished > 0) {
    if (!memory.history_started_at) {
      plan.start_history = s.running.empty();
    } else {
      const std::int64_t elapsed = whole_seconds(*memory.history_started_at, now);
      if (!s.running.empty()) {
        plan.start_history = elapsed >= kHistoryWhileRunning;
      } else {
        plan.start_history = memory.history_wanted || elapsed >= kHistoryWhenIdle;
      }
    }
    if (plan.start_history) s.runs_finished = 0;
  }

  for (const auto& a : accounts) {
    if (s.running.contains(a.id)) continue;
    bool due = false;
    bool from_due_now = false;
    // Erasing consumes the request, so one sync-now gives one run.
    if (s.due_now.erase(a.id) > 0) {
      due = true;
      from_due_now = true;
    } else if (auto last = s.last_run_end.find(a.id); last != s.last_run_end.end()) {
      due = a.interval >= 1 && now >= last->second + std::chrono::seconds(a.interval);
    } else {
      due = true;
    }
    if (!due) continue;
    std::optional<Instant> full_ok;
    if (auto f = s.last_full_ok.find(a.id); f != s.last_full_ok.end()) full_ok = f->second;
    // Entered under the same lock as the decision, so a later pass cannot start the account twice.
    s.running.insert(a.id);
    plan.starts.emplace_back(a.id, sync_quick_rule(from_due_now, a.interval, full_ok, now));
  }

  // Running accounts, including those just started, set no wake time; the signal at the end of
  // their run brings the next pass.
  for (const auto& a : accounts) {
    if (s.running.contains(a.id)) continue;
    auto due = next_due(s, now, a.id, a.interval);
    if (due && (!plan.next_wake || *due < *plan.next_wake)) plan.next_wake = due;
  }

  if (plan.start_history) {
    memory.history_wanted = false;
    memory.history_started_at = now;
  }
  return plan;
}

void schedule_run_finished(SchedulerShared& shared, std::int64_t account_id, bool succeeded, bool quick) {
  {
    SyncSchedule& s = shared.schedule;
    std::lock_guard lock(s.mutex);
    const Instant now = runtime::clock().monotonic();
    s.running.erase(account_id);
    s.last_run_end[account_id] = now;
    if (succeeded && !quick) {
      s.last_full_ok[account_id] = now;
    } else if (!succeeded) {
      s.last_full_ok.erase(account_id);
    }
    // The follow-up run comes from due_now and is therefore a full one.
    if (s.rerun.erase(account_id) > 0) s.due_now.insert(account_id);
    ++s.runs_finished;
  }
  shared.run_finished_signal.notify();
}

std::vector<AccountInterval> scheduler_accounts_read(store::Store& store) {
  std::vector<AccountInterval> out;
  auto guard = store::store_lock(store);
  if (!guard.ok()) return out;
  auto rows = store::query_all<std::tuple<std::int64_t, std::int64_t>>(
      guard->conn(), "SELECT id, sync_interval FROM accounts ORDER BY id");
  if (!rows.ok()) return out;
  for (const auto& [id, interval] : *rows) out.push_back({id, sync_interval_effective(interval)});
  return out;
}

void sync_scheduler_loop(store::Store& store, SyncState& state, const SchedulerHooks& hooks, std::stop_token stop) {
  // Shared ownership lets a run that outlasts this loop still write its closing update.
  auto shared = std::make_shared<SchedulerShared>();
  SchedulerMemory memory;
  runtime::Clock& c = runtime::clock();
  while (!stop.stop_requested()) {
    const std::vector<AccountInterval> accounts = scheduler_accounts_read(store);
    const Instant now = c.monotonic();
    PassPlan plan = scheduler_pass_plan(*shared, memory, accounts, now);
    if (plan.start_history && hooks.start_history) hooks.start_history();
    for (const auto& [account, quick] : plan.starts) {
      if (hooks.start_run) hooks.start_run(shared, account, quick);
    }
    if (hooks.pass_done) hooks.pass_done(plan);
    Instant wake_at;
    if (plan.next_wake) {
      // An overdue time is raised to `now`, so the sleep length below is never negative.
      wake_at = std::max(*plan.next_wake, now);
    } else {
      wake_at = now + kIdleSleep;
    }
    // The sleep starts after the spawns, so it is measured from the clock again.
    const Instant sleep_from = c.monotonic();
    const Instant deadline = sleep_from + (wake_at - now);
    runtime::WaitAnyResult r = runtime::wait_any(
        {&state.now_signal, &state.reschedule_signal, &shared->run_finished_signal}, deadline, stop, c);
    if (r.status == runtime::WaitResult::Stopped) break;
    // Index 0 is now_signal's place in the list above, so the two must change together. The other
    // signals and a timeout simply lead to another pass.
    if (r.status == runtime::WaitResult::Ready && r.index == 0) memory.sync_now_seen = true;
  }
}

// The flag is claimed before spawning, so concurrent callers cannot both start the task. It is
// released by the task itself, or here when the spawn gave no valid handle.
void worker_start_once(Worker worker, std::stop_token parent, std::function<void(std::stop_token)> task) {
  if (!running_flag_claim(worker)) return;
  auto handle = spawn_profile_task(
      [worker, task = std::move(task)](std::stop_token st) {
        task(st);
        running_flag_release(worker);
      },
      std::move(parent));
  if (!handle.valid()) running_flag_release(worker);
}

void history_bodies_start(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state,
                          std::stop_token parent) {
  // The task's copies of both pointers keep the store and state alive while it runs.
  worker_start_once(Worker::HistoryBodyLoader, std::move(parent),
                    [store, state](std::stop_token st) { history_bodies_task(*store, *state, st); });
}

}  // namespace torvelle::sync
