// One account's sync run: everything between the scheduler deciding the account is due and the
// scheduler learning that the run has ended. It connects, reads the capabilities, pushes queued
// flag changes, syncs the folders (refreshing the folder list and quota in full runs), files new
// mail into tickets, runs the server-side housekeeping, exchanges state-sync entries (full runs),
// records the outcome on the account (last_sync, or last_error in the UI language), raises
// notifications, answers vacation mail and tells the front end what changed.
//
// The run holds the Store lock only around single database steps; the lock is retaken at the
// generation seen when the run began, so a profile locked or switched during the run makes the
// next step fail with "profile is locked" and nothing lands in another profile's database. An
// aborted run (its task stopped by a profile reset) records nothing further, sends no LOGOUT
// and leaves the schedule alone. Every run opens its own session; sessions are never shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string_view>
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

// Change bits that state-sync exchanges report, turned into front-end events by the next run
// that ends: 1 "knowledge-changed", 2 "reply-templates-changed", 8 "ticket-rules-changed".
std::atomic<std::uint8_t>& pending_changes();

// The one way the mail code opens a session for an account: reads the account's connection
// settings under the Store lock, releases it, then connects and logs in with `password`.
Result<imap::ImapSession> imap_open_account(const SyncStore& store, std::int64_t account_id, std::string_view password,
                                            std::stop_token stop = {});

// The steps on the open session, in order; the first fatal failure is the error. Logged
// failures are written to standard error and the body goes on.
Result<std::vector<tickets::NewMailItem>> account_sync_body(imap::ImapSession& session, const SyncStore& store,
                                                                 std::int64_t account_id, bool full);

// The run task. Calls schedule_run_finished at its end (unless aborted).
void account_sync_run(store::Store& store, SyncState& state, SchedulerShared& schedule, std::int64_t account_id,
                      bool quick, std::stop_token stop);

}  // namespace torvelle::sync
