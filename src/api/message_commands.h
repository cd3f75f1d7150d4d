// The commands that change messages: marks (messages_set_flags over the flag-job queue, which
// the server-job task then pushes), and moves to another folder of the same account
// (messages_move, tickets_move, messages_move_undo, all over sync::messages_move_to_folder).
// Every move reports progress through one reporter, which sends "move-progress" unchanged, and
// answers in the order the caller gave its ids. No Store lock is held across a server command.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "sync/flags/flag_jobs.h"
#include "sync/message_move.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::api {

// An object {seen, flagged, label} or the array [seen, flagged, label]; absent or null leaves a
// mark alone; a repeated key is refused by the JSON reader.
JsonResult<sync::FlagChange> flag_change_from_json(const Json& value, std::string_view key);

Result<Json> messages_set_flags(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                                sync::FlagChange change);

// The reporter every move of the front end uses: the payload as "move-progress".
sync::MoveProgressSink move_progress_reporter(App& app);
Json move_results_json(const std::vector<sync::MoveResult>& results);

Result<Json> messages_move(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                           std::int64_t target_folder_id);

// Per ticket, its messages worth moving: on the target's account, with a server UID, not local,
// not already in the target, not in Sent, Drafts or Trash.
struct TicketMoveSelection {
  std::int64_t ticket_id = 0;
  std::vector<std::int64_t> message_ids;
};
// {"ticketId", "ok", "moved", "error", "messages": [{"id", "from"}]} per ticket, in order.
Json ticket_move_results_json(const std::vector<TicketMoveSelection>& selections,
                              const std::vector<sync::MoveResult>& results);
Result<Json> tickets_move(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                          std::int64_t target_folder_id);

// Finds moved rows (placeholder UID) again by Message-ID in the folder they were moved to, then
// moves every given id to the target like messages_move.
Result<Json> messages_move_undo(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                                std::int64_t target_folder_id);

}  // namespace torvelle::api
