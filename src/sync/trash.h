// Trash handling: a ticket all of whose customer mail lies in the trash is closed and remembers
// its status in `trashed_status` (tickets_close_for_trash); ticket_trash_return (tickets/ticket_folders.h)
// gives it back when such mail is outside the trash again. trash_checks_run is the account run's
// step that looks for the messages another program removed from an open ticket's folders (the
// flag scan left them in `trash_checks`) in the account's trash on the server, and closes the
// tickets whose removed mail all went there.
// A customer message is one with outgoing = 0 outside the sent and drafts folders.
// The connection forms run under the caller's Store lock; trash_checks_run takes the lock only
// around its database steps, never across a server command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

// The SQL condition of a customer message, over `messages m` joined with `folders f`.
inline constexpr std::string_view kCustomerMessageSql =
    "m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts')";

// Decimal ids joined with "," for the id lists inside IN clauses.
std::string sql_id_list(const std::vector<std::int64_t>& ids);

// The folder's role, or none when it has none or does not exist.
Result<std::optional<std::string>> folder_role_get(store::Connection& conn, std::int64_t folder_id);

// Closes those tickets that are not closed, have no customer message outside the trash and
// (unless `ignore_trash_copy`) at least one in the trash; gives the ids closed.
Result<std::vector<std::int64_t>> tickets_close_for_trash(store::Connection& conn, std::vector<std::int64_t> ticket_ids,
                                                          std::string_view event_text, bool ignore_trash_copy);

// Deletes the trash checks of the tickets.
Status trash_checks_delete(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids);
Status trash_checks_delete(const SyncStore& store, const std::vector<std::int64_t>& ticket_ids);

// The trash-check step of one account: at most 200 searches per run; the rest waits for the
// next run.
Status trash_checks_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session);

}  // namespace torvelle::sync
