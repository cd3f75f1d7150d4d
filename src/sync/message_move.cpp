/*
 * Settles on a target folder, sorts the requested messages into those answered at once and those
 * to move, moves the latter over one IMAP session and merges both sets of outcomes.
 * messages_move_to_folder does the sorting and opens the session, and messages_move_batch works
 * through the candidates by source folder and chunk. settle_chunk then records a chunk locally in
 * one transaction, only after the server has accepted that chunk. A chunk therefore succeeds or
 * fails as a unit, and its items share one error text. Within a batch, stop_reason carries a
 * cancel or a throttling refusal over to the remaining chunks, those of other folders included.
 */
#include "sync/message_move.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "diag/diag.h"
#include "i18n/i18n.h"
#include "imap/imap_move.h"
#include "progress/progress.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "tickets/ticket_folders.h"
#include "sync/trash.h"
#include "tickets/ticket_status.h"

namespace torvelle::sync {

namespace {

constexpr auto kChunkPause = std::chrono::milliseconds(500);
// Bounds the id list put into one SQL statement; 1,200 tickets would take three queries of 500,
// 500 and 200 ids.
constexpr std::size_t kIdSlice = 500;
// Compared with the messages left to move, not with the ids requested: 60 ids of which 15 are
// answered at once send no progress events.
constexpr std::size_t kProgressAbove = 50;

// The ticket and company side effects of one moved chunk, in the chunk's transaction.
Status settle_chunk(store::Connection& conn, const std::vector<const MoveItem*>& chunk, const MoveTarget& target,
                    std::string_view note, std::string_view actor) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  std::vector<std::int64_t> tickets_seen;
  for (const MoveItem* item : chunk) {
    // Row 812 gets UID -812: row ids are unique, so placeholders cannot collide in the target
    // folder, and a negative value cannot be mistaken for a server UID.
    TV_TRY(store::execute(conn, "UPDATE messages SET folder_id = ?2, uid = -id WHERE id = ?1", item->message_id,
                          target.id));
    if (!item->ticket_id) continue;
    const std::int64_t ticket = *item->ticket_id;
    if (std::find(tickets_seen.begin(), tickets_seen.end(), ticket) != tickets_seen.end()) continue;
    // Listed before the company lookup, so that a ticket whose target folder has no company still
    // reaches the trash handling after the loop.
    tickets_seen.push_back(ticket);
    TV_TRY(tickets::record_ticket_event(conn, ticket, actor, note));
    auto company = TV_TRY(tickets::folder_company_ensure(conn, target.id));
    if (!company) continue;
    // IS NOT treats NULL as a value, so a ticket without a company is updated too, while one that
    // already has this company counts as unchanged and gets no event below.
    const int changed = TV_TRY(store::execute(
        conn, "UPDATE tickets SET company_id = ?2 WHERE id = ?1 AND company_id IS NOT ?2", ticket, *company));
    // The ticket's company is overwritten, but the customer's is only filled in when empty. A
    // ticket without a client matches no row here.
    TV_TRY(store::execute(conn,
                          "UPDATE clients SET company_id = ?2 WHERE company_id IS NULL "
                          "AND id = (SELECT client_id FROM tickets WHERE id = ?1)",
                          ticket, *company));
    if (changed > 0) {
      auto name = TV_TRY(store::query_one<std::string>(conn, "SELECT name FROM companies WHERE id = ?1", *company));
      TV_TRY(tickets::record_ticket_event(
          conn, ticket, "mail",
          i18n::trf("Klient z folderu: {name}", "Customer from folder: {name}", {i18n::arg("name", name)})));
    }
  }
  // Runs after the loop because the query below judges each ticket by the folders its messages are
  // in now, with the whole chunk already moved.
  if (!tickets_seen.empty()) {
    auto role = TV_TRY(folder_role_get(conn, target.id));
    if (role && *role == "trash") {
      TV_TRY(tickets_close_for_trash(conn, tickets_seen,
                                     "Wiadomość usunięta (przeniesiona do kosza) — zgłoszenie zamknięte", false));
    } else {
      std::sort(tickets_seen.begin(), tickets_seen.end());
      for (std::size_t at = 0; at < tickets_seen.size(); at += kIdSlice) {
        const std::vector<std::int64_t> slice(
            tickets_seen.begin() + static_cast<std::ptrdiff_t>(at),
            tickets_seen.begin() + static_cast<std::ptrdiff_t>(std::min(tickets_seen.size(), at + kIdSlice)));
        // Only a closed ticket with a remembered trashed_status comes back, and only if some
        // customer message lies outside the trash. The source folder is not looked at, so a move
        // between two ordinary folders can trigger this as well. The coalesce matters for folders
        // without a role: NULL != 'trash' would be NULL and hide their messages.
        auto back = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string>>(
            conn, "SELECT t.id, t.trashed_status FROM tickets t WHERE t.id IN (" + sql_id_list(slice) +
                      ") AND t.status = 'closed' AND t.trashed_status IS NOT NULL "
                      "AND EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id "
                      "WHERE m.ticket_id = t.id AND " +
                      std::string(kCustomerMessageSql) + " AND coalesce(f.role, '') != 'trash')")));
        for (const auto& [id, status] : back) TV_TRY(tickets::ticket_trash_return(conn, id, status));
      }
    }
  }
  TV_TRY(tx.commit());
  return {};
}

}  // namespace

Json move_progress_json(const MoveProgress& p) {
  Json j = Json::object();
  j["done"] = p.done;
  j["total"] = p.total;
  j["state"] = p.state;
  j["toTrash"] = p.to_trash;
  return j;
}

Json move_result_json(const MoveResult& r) {
  Json j = Json::object();
  j["messageId"] = r.message_id;
  j["ok"] = r.ok;
  // Absent values are written as null, so the keys are present in every result.
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  j["skipped"] = r.skipped;
  j["fromFolderId"] = r.from_folder_id ? Json(*r.from_folder_id) : Json(nullptr);
  return j;
}

Result<TargetFolder> target_folder_get(store::Connection& conn, std::int64_t folder_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::string, std::int64_t, bool>>(
      conn, "SELECT path, name, account_id, selectable FROM folders WHERE id = ?1", folder_id)));
  // Only a missing row is an error here; an unselectable folder is returned, and the caller
  // decides on the flag.
  if (!row) return msg_error("nie ma takiego folderu docelowego", "no such target folder");
  auto& [path, name, account, selectable] = *row;
  return TargetFolder{std::move(path), std::move(name), account, selectable};
}

Result<std::vector<MoveItemOutcome>> messages_move_batch(const std::vector<MoveItem>& items, const MoveTarget& target,
                                                         std::string_view note, std::string_view actor,
                                                         const SyncStore& store, imap::ImapSession& session,
                                                         const imap::ImapCapabilities& caps,
                                                         const std::optional<MoveProgressReport>& progress,
                                                         std::stop_token stop) {
  // The server command takes one source folder at a time. The map orders groups by folder id, so
  // outcomes can leave the order of `items`; the pointers stay valid because `items` is not
  // changed during the call.
  std::map<std::pair<std::int64_t, std::string>, std::vector<const MoveItem*>> groups;
  for (const MoveItem& item : items) groups[{item.source_folder_id, item.source_path}].push_back(&item);
  std::uint64_t done = 0;
  const std::uint64_t total = items.size();
  std::optional<std::string> stop_reason;
  std::vector<MoveItemOutcome> results;
  results.reserve(items.size());
  auto report = [&](std::string_view state) {
    if (progress && progress->sink) progress->sink(MoveProgress{done, total, std::string(state), progress->to_trash});
  };

  for (const auto& [key, members] : groups) {
    const std::string& source_path = key.second;
    for (std::size_t at = 0; at < members.size(); at += kMoveBatchChunk) {
      // 120 messages of one folder go as 50, 50 and 20 with two pauses. The wait's result is
      // ignored because the same stop token is passed to the move command.
      if (at > 0 && !stop_reason) (void)runtime::sleep_for(kChunkPause, stop);
      const std::vector<const MoveItem*> chunk(
          members.begin() + static_cast<std::ptrdiff_t>(at),
          members.begin() + static_cast<std::ptrdiff_t>(std::min(members.size(), at + kMoveBatchChunk)));
      // Read between chunks, so a cancel does not split a chunk already handed to the server.
      if (progress && !stop_reason && progress::move_cancel_requested())
        stop_reason = i18n::tr("przerwano na prośbę użytkownika", "stopped by the user");
      // Once a stop reason is set, the remaining chunks skip the server and the database but still
      // yield an outcome for each item.
      std::optional<std::string> chunk_error = stop_reason;
      if (!chunk_error) {
        std::vector<std::uint32_t> uids;
        uids.reserve(chunk.size());
        for (const MoveItem* item : chunk) uids.push_back(item->uid);
        const imap::ThrottleObserver observer = [&](bool waiting) { report(waiting ? "waiting" : "running"); };
        Status moved = imap::imap_move_messages(session, source_path, uids, target.path, caps, observer, stop);
        if (!moved.ok()) {
          chunk_error = error_display(moved.error());
          // Other failures stay with their own chunk, and the next one is still tried.
          if (imap::imap_error_is_throttled(*chunk_error)) stop_reason = chunk_error;
        } else {
          // The lambda ends the lock's scope before the next pause or server command, and makes a
          // failing TV_TRY return here as a chunk error instead of leaving the whole batch.
          Status settled = [&]() -> Status {
            auto g = TV_TRY(store.lock());
            return settle_chunk(g.conn(), chunk, target, note, actor);
          }();
          if (!settled.ok()) chunk_error = error_display(settled.error());
        }
      }
      for (const MoveItem* item : chunk) results.push_back({item->message_id, chunk_error});
      // Counts failed and skipped items too, so `done` reaches `total` even after a stop.
      done += chunk.size();
      report("running");
    }
  }
  report("done");
  return results;
}

Result<std::vector<MoveResult>> messages_move_to_folder(store::Store& raw_store,
                                                        const std::vector<std::int64_t>& message_ids,
                                                        std::int64_t target_folder_id, const PasswordSource& passwords,
                                                        const MoveProgressSink& progress_sink, std::stop_token stop) {
  auto task = diag::diag_task_started(diag::DiagTaskKind::Moves);
  // A cancel left over from an earlier move would otherwise stop this one at its first chunk.
  progress::move_cancel_clear();
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  TargetFolder target;
  {
    auto g = TV_TRY(store.lock());
    target = TV_TRY(target_folder_get(g.conn(), target_folder_id));
  }
  if (!target.selectable)
    return msg_error("do tego folderu nie można przenosić wiadomości", "messages can't be moved to this folder");
  bool to_trash = false;
  {
    auto g = TV_TRY(store.lock());
    auto role = TV_TRY(folder_role_get(g.conn(), target_folder_id));
    to_trash = role && *role == "trash";
  }

  std::vector<MoveResult> results;
  std::vector<MoveItem> candidates;
  for (std::int64_t id : message_ids) {
    // The lock is taken anew for each id, so other users of the store can get in between during a
    // long request.
    auto g = TV_TRY(store.lock());
    using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::optional<std::int64_t>,
                           std::string, bool>;
    auto row = TV_TRY(store::query_optional<Row>(
        g.conn(),
        "SELECT f.account_id, m.folder_id, f.path, m.uid, m.ticket_id, "
        "coalesce(m.message_id, m.folder_id || ':' || m.uid), m.local_only "
        "FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
        id));
    MoveResult r;
    r.message_id = id;
    if (!row) {
      r.error = i18n::tr("nie ma takiej wiadomości", "no such message");
      results.push_back(std::move(r));
      continue;
    }
    auto& [account, folder, path, uid, ticket, key, local_only] = *row;
    // The order of these checks matters: a local-only copy is caught before the same-folder test,
    // so it gets its error even when it already lies in the target.
    if (account != target.account_id) {
      r.skipped = true;
      r.error = i18n::tr("wiadomość jest na innym koncie niż folder docelowy",
                         "the message is on a different account than the target folder");
    } else if (local_only) {
      auto own_role = TV_TRY(folder_role_get(g.conn(), folder));
      if (to_trash && own_role && *own_role == "drafts") {
        // With no server copy to move, trashing a local-only draft means deleting its row;
        // from_folder_id stays empty.
        TV_TRY(store::execute(g.conn(), "DELETE FROM messages WHERE id = ?1", id));
        r.ok = true;
      } else {
        r.error = i18n::tr("wiadomości nie ma już na serwerze (kopia tylko w Torvelle)",
                           "the message is no longer on the server (copy only in Torvelle)");
      }
    } else if (folder == target_folder_id) {
      r.ok = true;
    } else if (uid <= 0 || uid > 0xffffffffLL) {
      // Rows still holding a negative placeholder end here. The upper bound is the largest 32-bit
      // UID, so the cast below loses nothing.
      r.error = i18n::tr("wiadomość czeka na synchronizację po poprzednim przeniesieniu",
                         "the message is waiting for sync after the previous move");
    } else {
      candidates.push_back({ticket, path, key, id, folder, static_cast<std::uint32_t>(uid)});
      // No result yet: the outcome of a candidate is added after the batch has run.
      continue;
    }
    results.push_back(std::move(r));
  }

  if (!candidates.empty()) {
    std::map<std::int64_t, std::int64_t> source_of;
    for (const MoveItem& c : candidates) source_of.emplace(c.message_id, c.source_folder_id);
    const std::string password = TV_TRY(passwords(target.account_id));
    auto session = TV_TRY(imap_open_account(store, target.account_id, password, stop));
    auto caps = imap::imap_capabilities(session);
    if (!caps.ok()) {
      const std::string text = error_display(caps.error());
      // A failed capability query is reported on the candidates, which keeps the outcomes already
      // collected for the other ids.
      for (const MoveItem& c : candidates) results.push_back({c.message_id, false, text, false, std::nullopt});
    } else {
      std::optional<MoveProgressReport> report;
      if (progress_sink && candidates.size() > kProgressAbove) report = MoveProgressReport{progress_sink, to_trash};
      const std::string note = "Przeniesiono do " + target.name;
      auto outcomes = messages_move_batch(candidates, {target_folder_id, target.path, target.name}, note, "user", store,
                                          session, *caps, report, stop);
      if (outcomes.ok()) {
        for (const MoveItemOutcome& o : *outcomes) {
          MoveResult r;
          r.message_id = o.message_id;
          r.ok = !o.error;
          r.error = o.error;
          // Set only for messages moved on the server, which tells them apart from those that were
          // already in the target.
          if (r.ok) r.from_folder_id = source_of[o.message_id];
          results.push_back(std::move(r));
        }
      }
    }
    (void)imap::imap_logout(session);
  }

  // Request order: the first position of each id, equal ids kept in their order.
  std::map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < message_ids.size(); ++i) position.emplace(message_ids[i], i);
  // For a request of 5, 9, 7 where 9 was refused at once, the results arrive as 9 first and then
  // the candidates; sorting by positions 0, 1, 2 restores 5, 9, 7.
  std::stable_sort(results.begin(), results.end(), [&](const MoveResult& a, const MoveResult& b) {
    return position[a.message_id] < position[b.message_id];
  });
  return results;
}

}  // namespace torvelle::sync
