// One account's sync run: everything between the scheduler deciding the account is due and the
// scheduler learning that the run has ended. It connects, reads the capabilities, pushes queued
// flag changes, syncs the folders (refreshing the folder list and quota in full runs), files new
// mail into tickets, runs the server-side housekeeping and the ticket rules (whose changes it
// records for state sync in the rules' own transactions), exchanges state-sync entries (full
// runs), records the outcome on the account (last_sync, or last_error in the UI language), raises
// notifications, answers vacation mail and tells the front end what changed. It strings together
// sync, tickets, inspection, statesync, invites, ai, bills and the tray, so it lives above them all
// and none of them calls it.
//
// The run holds the Store lock only around single database steps; the lock is retaken at the
// generation seen when the run began, so a profile locked or switched during the run makes the
// next step fail with "profile is locked" and nothing lands in another profile's database. An
// aborted run (its task stopped by a profile reset) records nothing further, sends no LOGOUT
// and leaves the schedule alone. Every run opens its own session; sessions are never shared.
#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"
#include "tickets/intake.h"

namespace torvelle {
struct SyncState;
}
namespace torvelle::sync {
struct SchedulerShared;
}

namespace torvelle::sync_run {

// The steps on the open session, in order; the first fatal failure is the error. Logged
// failures are written to standard error and the body goes on.
Result<std::vector<tickets::NewMailItem>> account_sync_body(imap::ImapSession& session, const sync::SyncStore& store,
                                                            std::int64_t account_id, bool full);

// Tells the windows and the tray what a run changed: "mail-changed", then the events of the
// state-sync changes gathered in sync::pending_changes() (which it clears).
void announce_sync_changes();

// The run task. Calls schedule_run_finished at its end (unless aborted).
void account_sync_run(store::Store& store, SyncState& state, sync::SchedulerShared& schedule, std::int64_t account_id,
                      bool quick, std::stop_token stop);

}  // namespace torvelle::sync_run
