// Moving messages between folders, on the server and in the local database, as the close jobs
// and folder deletion need it. target_folder_get is complete here. messages_move_batch (the move
// worker) and messages_move_to_folder are seams filled by the message-move work of mail
// synchronisation: until it lands each fails with "moving messages is not available in this
// build", so callers stop before they change anything.
// target_folder_get runs on a connection the caller holds under the Store lock; the two moves
// take the lock themselves and never hold it across the server's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "sync/message_content.h"
#include "sync/sync_store.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

struct TargetFolder {
  std::string path;
  std::string name;
  std::int64_t account_id = 0;
  bool selectable = false;
};

// The folder's path, name, account and selectable flag; "no such target folder" without a row.
Result<TargetFolder> target_folder_get(store::Connection& conn, std::int64_t folder_id);

// One message handed to the move worker.
struct MoveItem {
  std::optional<std::int64_t> ticket_id;
  std::string source_path;
  std::string key;  // the Message-ID, or "<folder id>:<uid>" without one
  std::int64_t message_id = 0;
  std::int64_t source_folder_id = 0;
  std::uint32_t uid = 0;
};

struct MoveTarget {
  std::int64_t id = 0;
  std::string path;
  std::string name;
};

// Per item: none on success, else the failure text.
struct MoveItemOutcome {
  std::int64_t message_id = 0;
  std::optional<std::string> error;
};

// Moves the items into the target on the server (grouped by source folder) and locally, and
// records `note` with `actor` once per ticket moved.
Result<std::vector<MoveItemOutcome>> messages_move_batch(const std::vector<MoveItem>& items, const MoveTarget& target,
                                                         std::string_view note, std::string_view actor,
                                                         const SyncStore& store, imap::ImapSession& session,
                                                         const imap::ImapCapabilities& caps);

struct MoveResult {
  std::int64_t message_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  std::optional<std::int64_t> from_folder_id;
};

// Moves message rows into a folder, opening the account's session itself.
Result<std::vector<MoveResult>> messages_move_to_folder(store::Store& store, const std::vector<std::int64_t>& message_ids,
                                                        std::int64_t target_folder_id, const PasswordSource& passwords);

}  // namespace torvelle::sync
