// The sync scheduler task with the real account runs and background starts: the loop of
// sync/schedule.h given hooks that start account_sync_run, the history tasks and a connectors
// pass, each as a per-profile task (so a profile lock or switch aborts them with the scheduler).
// The history tasks and the body loader run at most once at a time (the process-wide running
// flags of lib/tasks.h).
#pragma once

#include <memory>
#include <stop_token>

namespace torvelle {
struct SyncState;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::sync_run {

// The scheduler task body started at every profile open. Before its first pass it finishes a
// state-sync merge that was cut at the last exit (statesync::merge_finish_cut). It keeps the
// Store and SyncState alive for as long as it and the tasks it starts run, since an aborted task
// may still be ending when its starter has gone.
void sync_scheduler(std::shared_ptr<store::Store> store, std::shared_ptr<SyncState> state, std::stop_token stop);

}  // namespace torvelle::sync_run
