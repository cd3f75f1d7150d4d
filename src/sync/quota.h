// Capabilities and quota of an account run. ServerCaps are the four capability flags read once
// per session (CAPABILITY) and handed to the later steps; the quota step of full runs stores the
// server's storage and message quota on the account, so the front end shows it between runs.
// The IMAP command runs without the Store lock; the lock is taken only for the one UPDATE.
#pragma once

#include <cstdint>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

using ServerCaps = imap::ImapCapabilities;

// Sets the four quota columns of the account to NULL.
Status account_quota_clear(const SyncStore& store, std::int64_t account_id);

// Without QUOTA: clears the columns. With it: GETQUOTAROOT "INBOX"; a refused or unreadable
// answer leaves the columns as they were; otherwise all four columns are written together
// (a resource the server no longer reports becomes NULL). Only database failures are errors.
Status quota_step(const SyncStore& store, imap::ImapSession& session, std::int64_t account_id, bool quota);

}  // namespace torvelle::sync
