// SyncState, the managed object of mail synchronisation, is defined with the sync code
// (sync/sync_state.h): the sync-now and reschedule signals and the count of runs in progress.
#pragma once

#include "sync/sync_state.h"

namespace torvelle {

// The sync-now signal under the name the shell commands use.
inline void sync_wake(SyncState& state) { sync::sync_now_signal(state); }

}  // namespace torvelle
