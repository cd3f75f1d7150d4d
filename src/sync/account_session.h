// What the mail code shares with the account run: the one way to open a session for an account,
// and the change bits that state-sync exchanges leave for the end of the run.
// Every caller opens its own session; sessions are never shared between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string_view>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

// Change bits that state-sync exchanges report, turned into front-end events by the next run
// that ends: 1 "knowledge-changed", 2 "reply-templates-changed", 8 "ticket-rules-changed".
// Process-wide and atomic: exchanges set bits from any run, the run that ends takes them all.
std::atomic<std::uint8_t>& pending_changes();

// The one way the mail code opens a session for an account: reads the account's connection
// settings under the Store lock, releases it, then connects and logs in with `password`.
Result<imap::ImapSession> imap_open_account(const SyncStore& store, std::int64_t account_id, std::string_view password,
                                            std::stop_token stop = {});

}  // namespace torvelle::sync
