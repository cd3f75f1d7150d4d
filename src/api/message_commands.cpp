/*
 * Carries out mark changes and folder moves on messages and builds the JSON answers for them.
 * Marks are written under the Store lock and left to the server-job task, while moves pass the
 * Store itself to sync::messages_move_to_folder with no lock held here. A ticket move first
 * selects the messages of each ticket and runs them as one move, then splits the results by ticket
 * again. An undo first tries to give moved rows a real server UID, then runs an ordinary move.
 * Each command ends by announcing the mail change once its own locks are released.
 */
#include "api/message_commands.h"

#include <map>
#include <nlohmann/json.hpp>
#include <tuple>
#include <unordered_map>

#include "lib/mail_changed.h"
#include "imap/imap_append.h"
#include "imap/imap_session.h"
#include "lib/commands_bind.h"
#include "lib/events.h"
#include "mail/server_jobs_wake.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/account_session.h"
#include "sync/message_content.h"
#include "sync/sync_store.h"

namespace torvelle::api {

JsonResult<sync::FlagChange> flag_change_from_json(const Json& value, std::string_view key) {
  sync::FlagChange c;
  if (value.is_array()) {
    // The array form is positional and complete: [seen, flagged, label].
    if (value.size() != 3) return command_arg_invalid(key, "expected [seen, flagged, label]");
    // Rewrites the array as an object and calls itself once more, so both forms share the same
    // type and null handling. [true, null, 3] sets seen, leaves flagged alone and sets label 3.
    const Json slots = Json{{"seen", value[0]}, {"flagged", value[1]}, {"label", value[2]}};
    return flag_change_from_json(slots, key);
  }
  if (!value.is_object()) return command_arg_invalid(key, "expected an object {seen, flagged, label}");
  c.seen = TV_TRY(json_get_opt<bool>(value, "seen"));
  c.flagged = TV_TRY(json_get_opt<bool>(value, "flagged"));
  c.label = TV_TRY(json_get_opt<std::int64_t>(value, "label"));
  return c;
}

Result<Json> messages_set_flags(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                                sync::FlagChange change) {
  std::vector<sync::FlagOutcome> outcomes;
  {
    auto g = TV_TRY(store::store_lock(store));
    outcomes = TV_TRY(sync::message_flags_set(g.conn(), message_ids, change));
  }
  // Runs after the block above has released the lock, when the flag changes are already stored for
  // the server-job task to pick up.
  mail::server_jobs_wake();
  emit_mail_changed(app);
  Json out = Json::array();
  for (const auto& o : outcomes) {
    Json j = Json::object();
    j["messageId"] = o.message_id;
    j["ok"] = o.ok;
    j["labelLocal"] = o.label_local;
    j["error"] = o.error ? Json(*o.error) : Json(nullptr);
    out.push_back(std::move(j));
  }
  return out;
}

sync::MoveProgressSink move_progress_reporter(App& /*app*/) {
  // The lambda captures nothing, so the sink holds no reference that could outlive the call that
  // made it.
  return [](const sync::MoveProgress& p) { emit_event("move-progress", sync::move_progress_json(p)); };
}

Json move_results_json(const std::vector<sync::MoveResult>& results) {
  Json out = Json::array();
  for (const auto& r : results) out.push_back(sync::move_result_json(r));
  return out;
}

Result<Json> messages_move(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                           std::int64_t target_folder_id) {
  const auto results = TV_TRY(sync::messages_move_to_folder(store, message_ids, target_folder_id,
                                                            sync::default_password_source(),
                                                            move_progress_reporter(app)));
  // Reached also when single messages failed, since those failures travel inside the results. An
  // error of the move as a whole has already returned above.
  emit_mail_changed(app);
  return move_results_json(results);
}

Json ticket_move_results_json(const std::vector<TicketMoveSelection>& selections,
                              const std::vector<sync::MoveResult>& results) {
  std::unordered_map<std::int64_t, const sync::MoveResult*> by_id;
  // Holds pointers into results, which must stay unchanged while the map is in use. If an id
  // occurs twice, emplace keeps the first result.
  for (const auto& r : results) by_id.emplace(r.message_id, &r);
  Json out = Json::array();
  for (const auto& sel : selections) {
    std::int64_t moved = 0;
    std::optional<std::string> error;
    Json messages = Json::array();
    for (const std::int64_t id : sel.message_ids) {
      const auto it = by_id.find(id);
      // An id without a result counts neither as moved nor as failed.
      if (it == by_id.end()) continue;
      const sync::MoveResult& r = *it->second;
      if (r.ok) {
        ++moved;
        if (r.from_folder_id) messages.push_back(Json{{"id", id}, {"from", *r.from_folder_id}});
      }
      // Keeps the first error of the ticket and goes on counting. With three messages of which one
      // fails, the ticket reports moved 2, ok false and that error; a ticket with no messages
      // reports moved 0 and ok true.
      if (r.error && !error) error = r.error;
    }
    Json j = Json::object();
    j["ticketId"] = sel.ticket_id;
    j["ok"] = !error.has_value();
    j["moved"] = moved;
    j["error"] = error ? Json(*error) : Json(nullptr);
    j["messages"] = std::move(messages);
    out.push_back(std::move(j));
  }
  return out;
}

Result<Json> tickets_move(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                          std::int64_t target_folder_id) {
  std::int64_t account = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    // The target folder decides the account, and the selection below leaves out a ticket's
    // messages on other accounts. A target that cannot be read ends the command before anything is
    // selected.
    account = TV_TRY(sync::target_folder_get(g.conn(), target_folder_id)).account_id;
  }
  std::vector<TicketMoveSelection> selections;
  std::vector<std::int64_t> all;
  for (const std::int64_t ticket : ticket_ids) {
    // Locks anew for each ticket, so other users of the Store can get in between, and the lock is
    // gone before the move starts.
    auto g = TV_TRY(store::store_lock(store));
    TicketMoveSelection sel{ticket, {}};
    sel.message_ids = TV_TRY(store::query_all<std::int64_t>(
        g.conn(),
        "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 "
        "AND f.account_id = ?2 AND m.uid > 0 AND m.local_only = 0 AND m.folder_id != ?3 "
        "AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash')",
        ticket, account, target_folder_id));
    // Must come before the next line, which moves sel and its id list away.
    all.insert(all.end(), sel.message_ids.begin(), sel.message_ids.end());
    selections.push_back(std::move(sel));
  }
  std::vector<sync::MoveResult> results;
  // With nothing to move, the sync layer is not called, and each ticket is still answered from an
  // empty result list.
  if (!all.empty()) {
    results = TV_TRY(sync::messages_move_to_folder(store, all, target_folder_id, sync::default_password_source(),
                                                   move_progress_reporter(app)));
  }
  emit_mail_changed(app);
  return ticket_move_results_json(selections, results);
}

namespace {

// What the server search needs for one row: id is the local row, while message_id is the text of
// the Message-ID header.
struct UndoRecord {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::string message_id;
};

// Writes a found UID into the row unless the sync got there first or another row holds it.
Status undo_resolve(const sync::SyncStore& store, imap::ImapSession& session, const UndoRecord& rec) {
  auto uids = imap::imap_find_uid_by_message_id(session, rec.path, rec.message_id);
  // A failed or empty search is no error here: the row keeps its placeholder UID and the undo goes
  // on with the next record.
  if (!uids.ok() || uids->empty()) return {};
  std::optional<std::int64_t> chosen;
  {
    auto g = TV_TRY(store.lock());
    // Tries the found UIDs from the end of the list and takes the first that no row in the folder
    // holds. For 40 and 57 with 57 already taken, it chooses 40.
    for (auto it = uids->rbegin(); it != uids->rend(); ++it) {
      const bool taken = TV_TRY(store::query_one<bool>(
          g.conn(), "SELECT EXISTS (SELECT 1 FROM messages WHERE folder_id = ?1 AND uid = ?2)", rec.folder_id,
          static_cast<std::int64_t>(*it)));
      if (!taken) {
        chosen = static_cast<std::int64_t>(*it);
        break;
      }
    }
  }
  if (!chosen) return {};
  auto g = TV_TRY(store.lock());
  // The lock was released after the choice, so the statement checks both conditions again. If the
  // row has gained a UID or another row has taken this one meanwhile, nothing is updated.
  TV_TRY(store::execute(g.conn(),
                        "UPDATE messages SET uid = ?2 WHERE id = ?1 AND uid <= 0 AND NOT EXISTS "
                        "(SELECT 1 FROM messages o WHERE o.folder_id = ?3 AND o.uid = ?2)",
                        rec.id, *chosen, rec.folder_id));
  return {};
}

}  // namespace

Result<Json> messages_move_undo(App& app, store::Store& raw_store, std::vector<std::int64_t> message_ids,
                                std::int64_t target_folder_id) {
  const sync::SyncStore store = TV_TRY(sync::SyncStore::begin(raw_store));
  std::map<std::int64_t, std::vector<UndoRecord>> groups;
  {
    auto g = TV_TRY(store.lock());
    using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
    for (const std::int64_t id : message_ids) {
      const auto row = TV_TRY(store::query_optional<Row>(
          g.conn(),
          "SELECT f.account_id, f.id, f.path, m.message_id FROM messages m JOIN folders f ON f.id = m.folder_id "
          "WHERE m.id = ?1 AND m.uid <= 0 AND m.local_only = 0 AND coalesce(m.message_id, '') != ''",
          id));
      // Rows that already have a UID, are local or lack a Message-ID need no search or cannot be
      // searched for. They are left out of the groups but stay in message_ids for the move.
      if (!row) continue;
      const auto& [account, folder, path, msgid] = *row;
      groups[account].push_back(UndoRecord{id, folder, path, msgid});
    }
  }
  const sync::PasswordSource passwords = sync::default_password_source();
  for (const auto& [account, records] : groups) {
    const std::string password = TV_TRY(passwords(account));
    // One session serves all records of an account, so each account logs in once.
    imap::ImapSession session = TV_TRY(sync::imap_open_account(store, account, password));
    Status failed;
    for (const auto& rec : records) {
      if (Status st = undo_resolve(store, session, rec); !st.ok()) {
        // Keeps the error and leaves the loop instead of returning, so that the session is logged
        // out before the command fails.
        failed = std::move(st);
        break;
      }
    }
    (void)imap::imap_logout(session);
    if (!failed.ok()) return std::move(failed).error();
  }
  // Passes the full id list, including rows skipped or not found above.
  const auto results = TV_TRY(
      sync::messages_move_to_folder(raw_store, message_ids, target_folder_id, passwords, move_progress_reporter(app)));
  emit_mail_changed(app);
  return move_results_json(results);
}

}  // namespace torvelle::api
