// SyncState: the sync scheduler's managed object; the mail synchronisation subsystem fills in the
// rest. What exists already: the sync-now signal (one pending wake-up at most) and the number of
// account syncs in progress, which a profile change sets back to 0 after aborting the previous
// profile's tasks. Both are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/notify.h"

namespace torvelle {

struct SyncState {
  runtime::Notify wake;
  std::atomic<std::uint32_t> syncing{0};
};

// Gives the scheduler its wake-up; calls while one is pending add nothing. Never waits.
inline void sync_wake(SyncState& state) { state.wake.notify(); }

}  // namespace torvelle
