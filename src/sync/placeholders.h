// Placeholder UIDs: a moved row carries minus its id as UID until its new UID is known. Folder
// sync adopts it only in folders it fetches; rows moved into folders of mode 'off' or 'headers'
// (the trash, the archive, the usual close-job targets) would otherwise keep the placeholder
// for good and could never be moved, downloaded or flag-pushed again. placeholders_resolve
// searches them by Message-ID in every selectable folder of the account, whatever its mode.
// A Message-ID that cannot be sent safely, or a search the server refuses, counts as not found;
// lost connections end the step. The lock is taken only around database steps.
#pragma once

#include <cstdint>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::sync {

inline constexpr int kPlaceholderLimit = 500;

// Resolves up to kPlaceholderLimit placeholder rows of one folder; gives how many were resolved.
// `only_pending` limits the search to rows still waiting for their body.
Result<int> folder_placeholders_resolve(const SyncStore& store, imap::ImapSession& session, std::int64_t folder_id,
                                        bool only_pending);

// Every selectable folder of the account that holds placeholder rows with a Message-ID.
Status placeholders_resolve(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session);

}  // namespace torvelle::sync
