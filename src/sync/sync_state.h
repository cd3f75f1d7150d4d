// SyncState: the process-wide handle of mail synchronisation, registered once as a managed
// object and alive until the process ends. It carries the sync-now signal (every account is to
// sync at once), the reschedule signal (re-read the accounts and intervals, sync only what is
// due) and the count of account runs in progress that the front end and MCP show as syncing.
// Both signals hold at most one pending wake-up; active_runs changes only by atomic add and a
// decrement that stops at 0. Any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/wake_signal.h"

namespace torvelle {

struct SyncState {
  runtime::WakeSignal now_signal;
  runtime::WakeSignal reschedule_signal;
  std::atomic<std::uint64_t> active_runs{0};
};

namespace sync {

// The body of the sync_now command (and of the tray item and MCP tool): every account syncs at
// once. Never waits.
inline void sync_now_signal(SyncState& state) { state.now_signal.notify(); }
// After an account's settings changed: the scheduler re-reads intervals without a sync-now.
inline void sync_reschedule_signal(SyncState& state) { state.reschedule_signal.notify(); }

inline bool sync_is_running(const SyncState& state) { return state.active_runs.load() > 0; }
void active_runs_raise(SyncState& state);
// Lowers by one, never below 0 (a profile reset may have set it to 0 meanwhile).
void active_runs_lower(SyncState& state);

}  // namespace sync
}  // namespace torvelle
