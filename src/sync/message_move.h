// Moving stored messages between folders of one account, on the server and then in the local
// database, with the ticket and company side effects. messages_move_batch is the one mover:
// the user's moves (messages_move_to_folder), the rule moves and the close jobs all go through
// it. A moved row keeps a placeholder UID (minus its id) until the target folder's next sync or
// the placeholder search finds it again by Message-ID. A move into the trash closes a ticket
// whose customer mail is all there; a move out of it gives the ticket its status back.
// target_folder_get runs on a connection the caller holds under the Store lock; the two moves
// take the lock themselves, once per chunk, and never hold it across a server command or pause.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "imap/imap_session.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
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

// The payload of "move-progress".
struct MoveProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::string state;  // running, waiting or done
  bool to_trash = false;
};
Json move_progress_json(const MoveProgress& progress);
using MoveProgressSink = std::function<void(const MoveProgress&)>;
// A sink with the to-trash flag it reports; a move with one also stops at the user's cancel.
struct MoveProgressReport {
  MoveProgressSink sink;
  bool to_trash = false;
};

inline constexpr std::size_t kMoveBatchChunk = 50;

// Moves the items into the target on the server (grouped by source folder, in chunks of 50,
// 500 ms apart within a folder) and locally, recording `note` with `actor` once per ticket and
// chunk. Never fails as a whole: every failure is reported on the items it hit, in processing
// order. A THROTTLED refusal stops every later chunk without touching the server.
Result<std::vector<MoveItemOutcome>> messages_move_batch(const std::vector<MoveItem>& items, const MoveTarget& target,
                                                         std::string_view note, std::string_view actor,
                                                         const SyncStore& store, imap::ImapSession& session,
                                                         const imap::ImapCapabilities& caps,
                                                         const std::optional<MoveProgressReport>& progress = std::nullopt,
                                                         std::stop_token stop = {});

struct MoveResult {
  std::int64_t message_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  bool skipped = false;  // the message is on another account than the target
  std::optional<std::int64_t> from_folder_id;
};
// {"messageId", "ok", "error", "skipped", "fromFolderId"}.
Json move_result_json(const MoveResult& result);

// Moves message rows into a folder, opening the account's session itself; one outcome per
// requested id, in request order. Fails as a whole for a locked profile, a missing or
// unselectable target, a failed password or connection. Progress events are sent only for
// more than 50 messages to move.
Result<std::vector<MoveResult>> messages_move_to_folder(store::Store& store, const std::vector<std::int64_t>& message_ids,
                                                        std::int64_t target_folder_id, const PasswordSource& passwords,
                                                        const MoveProgressSink& progress = {},
                                                        std::stop_token stop = {});

}  // namespace torvelle::sync
