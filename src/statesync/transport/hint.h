// Whether other computers keep state-sync data of this account that this computer does not sync:
// at most once a day, and never when every category is synced here, the sync folder is read
// (headers, and one small entry per computer whose headers do not say) without changing anything
// on the server, and what was found goes to the account's sync row for the hint commands.
#pragma once

#include <cstdint>

#include "imap/imap_session.h"
#include "sync/sync_store.h"

namespace torvelle::statesync {

// Runs in the account's sync run on its session; failures are logged and retried an hour later.
void check_sync_hint(const sync::SyncStore& store, imap::ImapSession& session, std::int64_t account_id);

}  // namespace torvelle::statesync
