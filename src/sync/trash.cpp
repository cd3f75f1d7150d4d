/*
 * Closes tickets whose customer messages have gone to the trash and remembers the status they had.
 * trash_checks_run takes the message keys queued in trash_checks, looks for them in the server's
 * trash folder and hands the tickets with every key found to tickets_close_for_trash. Its database
 * work comes in separate locked steps before and after the IMAP searches, so the lock is free
 * while the server answers.
 */
#include "sync/trash.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "imap/imap_fetch.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "sync/imap_extra.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::sync {

namespace {

// Bounds the length of each IN list: 1200 ids run as 500, 500 and 200.
constexpr std::size_t kTrashIdSlice = 500;
constexpr int kSearchLimit = 200;

std::vector<std::int64_t> sorted_unique(std::vector<std::int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique removes only neighbouring duplicates, so the sort has to come first.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// A NO or BAD to one search counts as "not found"; lost connections and other failures end the
// step.
bool search_refused(const AppError& e) {
  // The kind is tested first, so imap_kind() is read only from an IMAP error.
  return e.kind() == ErrorKind::Imap && (e.imap_kind() == ImapErrorKind::No || e.imap_kind() == ImapErrorKind::Bad);
}

}  // namespace

std::string sql_id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

Result<std::optional<std::string>> folder_role_get(store::Connection& conn, std::int64_t folder_id) {
  auto role = TV_TRY(store::query_optional<std::optional<std::string>>(
      conn, "SELECT role FROM folders WHERE id = ?1", folder_id));
  // The outer optional is empty when the folder does not exist, the inner one when its role is
  // NULL; callers get none for both.
  if (!role || !*role) return std::optional<std::string>();
  return std::optional<std::string>(std::move(**role));
}

Result<std::vector<std::int64_t>> tickets_close_for_trash(store::Connection& conn, std::vector<std::int64_t> ticket_ids,
                                                          std::string_view event_text, bool ignore_trash_copy) {
  std::vector<std::int64_t> closed;
  const std::vector<std::int64_t> ids = sorted_unique(std::move(ticket_ids));
  for (std::size_t at = 0; at < ids.size(); at += kTrashIdSlice) {
    const std::vector<std::int64_t> slice(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                          ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kTrashIdSlice)));
    // The id list is built from integers only; every other value is bound.
    const std::string sql =
        "SELECT t.id, t.status FROM tickets t WHERE t.id IN (" + sql_id_list(slice) +
        ") AND t.status != 'closed' "
        "AND NOT EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND " +
        std::string(kCustomerMessageSql) +
        " AND coalesce(f.role, '') != 'trash') "
        "AND (?1 OR EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id "
        "AND " +
        std::string(kCustomerMessageSql) + " AND f.role = 'trash'))";
    // One customer message outside the trash keeps a ticket open in either mode. With
    // ignore_trash_copy false, at least one must also lie in a local trash folder; with true, a
    // ticket with no local customer message left passes too.
    auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string>>(conn, sql, ignore_trash_copy)));
    for (const auto& [id, status] : rows) {
      // The old status comes from the row read above, as the same statement overwrites it. Closed
      // tickets were filtered out, so trashed_status does not receive 'closed' here.
      TV_TRY(store::execute(conn,
                            "UPDATE tickets SET trashed_status = ?2, status = 'closed', updated_at = ?3 WHERE id = ?1",
                            id, status, runtime::clock().unix_seconds()));
      TV_TRY(tickets::record_ticket_event(conn, id, "mail", event_text));
      TV_TRY(tickets::refresh_ticket_due(conn, id));
      closed.push_back(id);
    }
  }
  return closed;
}

Status trash_checks_delete(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids) {
  // Repeated ids do no harm here, since a second DELETE simply matches nothing.
  for (std::size_t at = 0; at < ticket_ids.size(); at += kTrashIdSlice) {
    const std::vector<std::int64_t> slice(
        ticket_ids.begin() + static_cast<std::ptrdiff_t>(at),
        ticket_ids.begin() + static_cast<std::ptrdiff_t>(std::min(ticket_ids.size(), at + kTrashIdSlice)));
    TV_TRY(store::execute(conn, "DELETE FROM trash_checks WHERE ticket_id IN (" + sql_id_list(slice) + ")"));
  }
  return {};
}

Status trash_checks_delete(const SyncStore& store, const std::vector<std::int64_t>& ticket_ids) {
  // This overload takes the lock itself, for callers that hold none at that point.
  auto g = TV_TRY(store.lock());
  return trash_checks_delete(g.conn(), ticket_ids);
}

Status trash_checks_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session) {
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> groups;
  {
    auto g = TV_TRY(store.lock());
    store::Connection& conn = g.conn();
    // Drops checks that have lost their point before any search is spent on them: the ticket is
    // closed already, or a customer message is present outside the trash.
    TV_TRY(store::execute(
        conn,
        "DELETE FROM trash_checks WHERE ticket_id IN (SELECT t.id FROM tickets t WHERE t.account_id = ?1 AND "
        "(t.status = 'closed' OR EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE m.ticket_id = t.id AND " +
            std::string(kCustomerMessageSql) + " AND coalesce(f.role, '') != 'trash')))",
        account_id));
    auto rows = TV_TRY((store::query_all<std::tuple<std::int64_t, std::string>>(
        conn,
        "SELECT c.ticket_id, c.message_key FROM trash_checks c JOIN tickets t ON t.id = c.ticket_id "
        "WHERE t.account_id = ?1 ORDER BY c.ticket_id, c.message_key",
        account_id)));
    for (auto& [ticket, key] : rows) {
      // Comparing with the last group alone is enough because the query sorts by ticket: (4,a),
      // (4,b), (9,c) become 4 with a and b, then 9 with c.
      if (groups.empty() || groups.back().first != ticket) groups.push_back({ticket, {}});
      groups.back().second.push_back(std::move(key));
    }
  }
  if (groups.empty()) return {};
  std::optional<std::string> trash;
  {
    auto g = TV_TRY(store.lock());
    // Of several trash folders only one is searched, a primary one first and then the lowest id.
    trash = TV_TRY(store::query_optional<std::string>(
        g.conn(),
        "SELECT path FROM folders WHERE account_id = ?1 AND role = 'trash' AND selectable = 1 "
        "ORDER BY role_primary DESC, id LIMIT 1",
        account_id));
  }
  // Without a selectable trash folder no check can be answered, so the account's checks are
  // removed and no ticket is closed.
  if (!trash) {
    std::vector<std::int64_t> all;
    for (const auto& group : groups) all.push_back(group.first);
    return trash_checks_delete(store, all);
  }
  // EXAMINE opens the folder read-only, so the searches cannot change its messages.
  TV_TRY(imap::imap_examine(session, *trash));

  int searches = 0;
  std::vector<std::int64_t> examined, in_trash;
  for (const auto& [ticket, keys] : groups) {
    // The limit is tested between tickets, never inside one: a ticket with 5 keys begun at 199 may
    // bring the count to 204. Tickets not reached keep their checks for a later run.
    if (searches >= kSearchLimit) break;
    bool all_found = true;
    for (const std::string& key : keys) {
      ++searches;
      // A key that cannot be sent safely, or a search the server refuses, counts as not found.
      auto criterion = message_id_search_criterion(key);
      if (!criterion) {
        all_found = false;
        break;
      }
      auto found = imap_uid_search(session, *criterion);
      if (!found.ok()) {
        // Leaves before the final transaction, so the checks of tickets already examined stay
        // queued as well.
        if (!search_refused(found.error())) return std::move(found).error();
        all_found = false;
        break;
      }
      if (found->empty()) {
        // One missing key settles the ticket, so its remaining keys are not searched.
        all_found = false;
        break;
      }
    }
    // Recorded whether or not the keys were found, because a check that got its answer is deleted
    // either way.
    examined.push_back(ticket);
    if (all_found) in_trash.push_back(ticket);
  }

  auto g = TV_TRY(store.lock());
  // Closing and deleting commit together, so a failure cannot lose a check whose ticket was left
  // open.
  auto tx = TV_TRY(store::begin_transaction(g.conn()));
  // The server has confirmed the trash copies, so no local one is demanded. The query still looks
  // for customer messages outside the trash, so one stored during the searches keeps its ticket
  // open.
  TV_TRY(tickets_close_for_trash(g.conn(), in_trash,
                                 "Wiadomość usunięta w innym programie (jest w koszu) — zgłoszenie zamknięte", true));
  TV_TRY(trash_checks_delete(g.conn(), examined));
  TV_TRY(tx.commit());
  return {};
}

}  // namespace torvelle::sync
