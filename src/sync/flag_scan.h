// Flags and keyword categories of stored messages. The server is the authority for the flags:
// flag_scan copies the server's flags of one folder's stored messages into their rows, brings
// their mail categories in line with the "$kzr." keywords, notes mail read elsewhere or whose
// read receipt another client sent, and deletes the rows of messages gone from the server,
// queueing a trash check for their open tickets. A row with a pending flag job keeps its local
// state until the push has run, so a scan never undoes a change made here.
// The fetch runs without the Store lock; the answers are applied under one lock and one
// transaction, completely or not at all. message_keywords_apply and trash_check_add run on a
// connection the caller holds under the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

enum class FlagScanMode : std::uint8_t { Full, ChangedSince };

// The flags of the folder's stored messages from the lowest stored UID up to `last_uid`, in full
// mode (a stored message without an answer is gone) or changed-since mode with the stored
// HIGHESTMODSEQ (only changed messages answer; nothing is deleted). `messages` is the folder's
// MESSAGES count: a full scan with no answer applies only when it is 0.
Status flag_scan(const SyncStore& store, imap::ImapSession& session, std::int64_t folder_id, std::uint32_t last_uid,
                 std::uint32_t messages, FlagScanMode mode, std::int64_t modseq);

// (category id, local) pairs of a message's categories.
using CategoryPairs = std::vector<std::pair<std::int64_t, bool>>;
// Brings a message's categories in line with the keywords the server reports (lower-case
// "$kzr." keywords); a keyword no category has yet creates one when it decodes to a valid name
// that encodes back to it. With no pairs given they are read from the database. Local-only
// assignments stay.
Status message_keywords_apply(store::Connection& conn, std::int64_t message_id,
                              const std::optional<CategoryPairs>& pairs, const std::vector<std::string>& keywords);

// The category name of a lower-cased keyword's text after "$kzr.", or none when it cannot be
// decoded. Pure.
std::optional<std::string> category_keyword_decode(std::string_view encoded);
// 1 to 40 characters, no white space at either end, no control character (below 32, 127 to 159).
bool category_name_valid(std::string_view name);

// Queues a trash check of the ticket for the removed message, once, and only for a ticket that
// exists and is not closed.
Status trash_check_add(store::Connection& conn, std::int64_t ticket_id, std::string_view message_key);

}  // namespace torvelle::sync
