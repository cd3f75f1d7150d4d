// Taking an account out of state sync for good: every entry of the sync folder is deleted
// (whichever computer wrote it), the folder too when nothing else is left in it, and then the
// account's sync row is reset and its pending changes dropped. The local records stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "imap/imap_session.h"
#include "lib/error.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::statesync {

// The command: the number of entries handed to the deletion. The database is touched only after
// the server part succeeded; "mail-changed" follows a complete success.
Result<std::int64_t> statesync_remove(App& app, store::Store& store, std::int64_t account_id);

// The server part on a logged-in session: the stored folder, else the one found; a folder that
// cannot be selected has no entries.
Result<std::int64_t> sync_remove_entries(imap::ImapSession& session, const std::optional<std::string>& stored_path,
                                         const imap::ImapCapabilities& caps);
// The database part: sync off, the reading progress forgotten, the outbox emptied.
Status sync_remove_reset(store::Store& store, std::int64_t account_id);

}  // namespace torvelle::statesync
