/*
 * Joins synced records that have no local row yet to the companies, contacts and tickets of this
 * computer, and makes the rows that are missing. create_incoming_companies_contacts goes through
 * companies, then contacts, and ends in link_ticket_records. There a ticket's references are
 * looked up among the local messages: a thread with a ticket is bound to it, a dismissed one is
 * left alone, and one without a ticket becomes a new ticket in ticket_from_thread. Made rows hold
 * only a first state, and the record's fields are applied to them afterwards. Tickets with no
 * message here stay unbound and are counted by waiting_report.
 */
#include "statesync/ticket_link.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "mail/sender_lookups.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "statesync/capture.h"
#include "statesync/collectors.h"
#include "statesync/isolate.h"
#include "statesync/keys.h"
#include "statesync/ticket_capture.h"
#include "tickets/intake.h"
#include "tickets/ticket_folders.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::statesync {

namespace {

std::int64_t link_now_s() { return runtime::clock().unix_seconds(); }

// Numbered parameters for an IN list: 3 values from 2 on give "?2,?3,?4". The callers begin at 2
// because ?1 is the account.
std::string placeholders(std::size_t n, int first) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",?" : "?") + std::to_string(first + static_cast<int>(i));
  return out;
}

// A message matched by a ticket's references. No ticket_id means it belongs to no ticket. The
// other texts read NULL as an empty string, while the subject keeps the two apart.
struct ThreadRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> ticket_id;
  std::string no_ticket;
  std::string message_id;
  std::string in_reply_to;
  std::optional<std::string> subject;
};

Result<std::vector<ThreadRow>> thread_rows(store::Connection& conn, std::int64_t account,
                                           const std::vector<std::string>& candidates) {
  // "ticket_id IS NULL" sorts as 0 or 1, so messages that have a ticket come first, the oldest of
  // them leading. link_ticket_records relies on this when it looks only at the first row to tell
  // whether the thread has a ticket.
  const std::string sql =
      "SELECT m.id, m.ticket_id, coalesce(m.no_ticket, ''), coalesce(m.message_id, ''), coalesce(m.in_reply_to, ''), "
      "m.subject FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND m.message_id IN (" +
      placeholders(candidates.size(), 2) + ") ORDER BY m.ticket_id IS NULL, m.date, m.id";
  // Cached by its text, one per number of candidates: the search runs for every waiting ticket
  // of a merge, and preparing it anew each time was most of the work for many waiting tickets.
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, account);
  for (std::size_t i = 0; i < candidates.size(); ++i) st.bind(static_cast<int>(i) + 2, candidates[i]);
  std::vector<ThreadRow> out;
  while (TV_TRY(st.step())) {
    ThreadRow r;
    r.id = st.column_int64(0);
    if (!st.column_is_null(1)) r.ticket_id = st.column_int64(1);
    r.no_ticket = std::string(st.column_text(2));
    r.message_id = std::string(st.column_text(3));
    r.in_reply_to = std::string(st.column_text(4));
    if (!st.column_is_null(5)) r.subject = std::string(st.column_text(5));
    out.push_back(std::move(r));
  }
  return out;
}

Result<bool> thread_dismissed(store::Connection& conn, std::int64_t account, const std::vector<std::string>& keys) {
  if (keys.empty()) return false;
  const std::string sql = "SELECT EXISTS (SELECT 1 FROM dismissed_threads WHERE account_id = ?1 AND message_key IN (" +
                          placeholders(keys.size(), 2) + "))";
  auto st = TV_TRY(conn.prepare_cached(sql));
  st.bind(1, account);
  for (std::size_t i = 0; i < keys.size(); ++i) st.bind(static_cast<int>(i) + 2, keys[i]);
  // A SELECT EXISTS always gives exactly one row, so only a failure of the step needs handling.
  TV_TRY(st.step());
  return st.column_int64(0) != 0;
}

// A ticket made from the thread's messages that belong to no ticket; its state comes afterwards
// through the apply of its record's fields.
Result<std::int64_t> ticket_from_thread(SyncContext& ctx, const std::vector<ThreadRow>& rows) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  const std::string address =
      TV_TRY(store::query_one<std::string>(conn, "SELECT lower(email) FROM accounts WHERE id = ?1", account));
  std::vector<ThreadMessage> loaded;
  std::set<std::int64_t> loaded_ids;
  std::vector<std::string> stack;
  // Takes in a message once and puts its tokens on the stack for the walk below. One that
  // thread_message_load does not give, being in a ticket already or dismissed, is passed over
  // without an error.
  auto load = [&](std::int64_t id) -> Status {
    if (loaded_ids.contains(id)) return {};
    auto m = TV_TRY(thread_message_load(conn, account, address, id));
    if (!m) return {};
    loaded_ids.insert(id);
    // The tokens are copied before the message is moved into the list on the next line; afterwards
    // they would be gone.
    stack.insert(stack.end(), m->tokens.begin(), m->tokens.end());
    loaded.push_back(std::move(*m));
    return {};
  };
  for (const auto& r : rows) TV_TRY(load(r.id));
  std::set<std::string> visited;
  // Walks from each message to those it names. If C answers B and B answers A, starting from C
  // loads B by its token and then A. Replies are not searched for, so a message reached by
  // nobody's token is not found here. The visited set ends loops of messages that name each other.
  while (!stack.empty()) {
    std::string token = std::move(stack.back());
    stack.pop_back();
    // Once the limit is reached, the remaining tokens are only taken off the stack without a
    // query, so the loop still runs out.
    if (loaded.size() >= kThreadMessagesMax || !visited.insert(token).second) continue;
    for (auto id : TV_TRY(store::query_all<std::int64_t>(
             conn,
             "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND m.message_id "
             "= ?2 AND m.ticket_id IS NULL",
             account, token))) {
      if (loaded.size() >= kThreadMessagesMax) break;
      TV_TRY(load(id));
    }
  }
  if (loaded.empty()) return AppError::msg(i18n::tr("brak wiadomości wątku bez zgłoszenia", "no thread messages without a ticket"));
  // The oldest message gives the title and the creation time, and the search below finds the
  // oldest received one. The id settles equal dates, so the choice does not depend on the order of
  // loading.
  std::sort(loaded.begin(), loaded.end(),
            [](const ThreadMessage& a, const ThreadMessage& b) { return a.date != b.date ? a.date < b.date : a.id < b.id; });
  const ThreadMessage& first = loaded.front();
  std::optional<std::int64_t> client, company;
  auto incoming = std::find_if(loaded.begin(), loaded.end(), [](const ThreadMessage& m) { return !m.outgoing; });
  if (incoming != loaded.end()) {
    // The company tied to the folder goes before the one the sender belongs to. A thread of sent
    // messages only has no sender to use, so its ticket gets no client and takes the company of
    // the first message's folder.
    const auto folder_company = TV_TRY(tickets::folder_company_ensure(conn, incoming->folder_id));
    const auto sender = TV_TRY(tickets::upsert_sender_client(conn, incoming->from_addr, incoming->from_name, folder_company));
    client = sender.id;
    company = folder_company ? folder_company : sender.company_id;
  } else {
    company = TV_TRY(tickets::folder_company_ensure(conn, first.folder_id));
  }
  const std::string subject = tickets::ticket_title(first.subject);
  std::int64_t last = 0;
  std::optional<std::int64_t> last_incoming;
  for (const auto& m : loaded) {
    last = std::max(last, m.date);
    // Stays empty when every message is outgoing, which stores NULL instead of a made-up time. The
    // first received message supplies the starting value.
    if (!m.outgoing) last_incoming = std::max(last_incoming.value_or(m.date), m.date);
  }
  const std::int64_t now = link_now_s();
  // The id lies above every ticket id and every old_id in ticket_aliases, so an id that an alias
  // still refers to is not given out again: with 40 and 57 as the highest it is 58, with both
  // tables empty 1. notified_at gets the present time along with updated_at, so the ticket does
  // not start without one.
  TV_TRY(store::execute(
      conn,
      "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, "
      "assessed_by, created_at, updated_at, last_message_at, last_incoming_at, notified_at) VALUES ((SELECT "
      "max(coalesce((SELECT max(id) FROM tickets), 0), coalesce((SELECT max(old_id) FROM ticket_aliases), 0)) + 1), ?1, "
      "?2, ?3, ?4, ?5, 0, 'new', 'sync', ?6, ?7, ?8, ?9, ?7)",
      account, client, company, subject, tickets::normalize_subject(first.subject), first.date, now, last,
      last_incoming));
  // Read straight after the insert, since later inserts on this connection, such as one for the
  // ticket event, could change it.
  const std::int64_t ticket = conn.last_insert_rowid();
  for (const auto& m : loaded) {
    // Stores the direction worked out on loading, which also weighs the sender's address and the
    // folder, and clears the marks that kept the message out of tickets.
    TV_TRY(store::execute(conn,
                          "UPDATE messages SET ticket_id = ?2, threaded = 1, outgoing = ?3, no_ticket = NULL, "
                          "no_ticket_note = NULL WHERE id = ?1",
                          m.id, ticket, m.outgoing));
    TV_TRY(store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", m.id));
  }
  TV_TRY(tickets::refresh_ticket_due(conn, ticket));
  TV_TRY(tickets::record_ticket_event(
      conn, ticket, "sync",
      i18n::tr("Zgłoszenie założone, bo istnieje na innym komputerze", "Ticket created because it exists on another computer")));
  return ticket;
}

// Counts the tickets known from another device that are neither bound, aliased nor merged into
// another. Keys in seen had messages here and were dealt with by link_ticket_records, so they are
// not waiting.
Status waiting_report(SyncContext& ctx, const std::set<std::string>& seen, Diagnostics& d) {
  auto& conn = *ctx.conn;
  using Row = std::tuple<std::string, std::optional<std::string>>;
  const auto rows = TV_TRY(store::query_all<Row>(
      conn,
      "SELECT e.key, (SELECT f.value FROM sync_fields f WHERE f.account_id = e.account_id AND f.kind = 't' AND f.key = "
      "e.key AND f.field = 'folders') FROM sync_entities e WHERE e.account_id = ?1 AND e.kind = 't' AND e.local_id IS "
      "NULL AND e.alias_of IS NULL AND EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = e.account_id AND f.kind "
      "= 't' AND f.key = e.key AND f.dev != ?2) AND NOT EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = "
      "e.account_id AND f.kind = 't' AND f.key = e.key AND f.field = 'merged' AND f.value != 'null')",
      ctx.account_id, ctx.device));
  std::map<std::string, std::int64_t> paths;
  for (const auto& [key, folders] : rows) {
    if (seen.contains(key)) continue;
    ++d.waiting;
    if (!folders) continue;
    const Json v = sync_json_read(*folders);
    if (!v.is_array()) continue;
    for (const auto& p : v) {
      // Counted per folder, so a ticket listed in two folders adds to both, and the folder counts
      // together can exceed d.waiting.
      if (p.is_string()) ++paths[p.get<std::string>()];
    }
  }
  for (const auto& [path, n] : paths) {
    auto mode = TV_TRY(store::query_optional<std::string>(
        conn, "SELECT mode FROM folders WHERE account_id = ?1 AND path = ?2", ctx.account_id, path));
    // A path without a folder row is "missing", a folder with mode "off" is "off", and any other
    // mode counts as "watched".
    d.waiting_folders.push_back(WaitingFolder{path, n, !mode ? "missing" : *mode == "off" ? "off" : "watched"});
  }
  return {};
}

}  // namespace

Result<std::optional<ThreadMessage>> thread_message_load(store::Connection& conn, std::int64_t account_id,
                                                         std::string_view account_address, std::int64_t message_id) {
  // Gives nothing for a message of another account, one already in a ticket or one dismissed. A
  // message is outgoing if it is flagged so, lies in the sent folder, or comes from the account's
  // address; only the column is lowered in that comparison, so the caller must pass the address in
  // lower case.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT m.id, m.folder_id, m.subject, m.from_name, m.from_addr, m.date, (m.outgoing = 1 OR lower(m.from_addr) = "
      "?3 OR coalesce(f.role, '') = 'sent'), coalesce(m.message_id, ''), coalesce(m.in_reply_to, ''), m.refs FROM "
      "messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1 AND f.account_id = ?2 AND m.ticket_id IS NULL AND "
      "coalesce(m.no_ticket, '') != 'dismissed'"));
  st.bind_all(message_id, account_id, account_address);
  if (!TV_TRY(st.step())) return std::optional<ThreadMessage>();
  ThreadMessage m;
  m.id = st.column_int64(0);
  m.folder_id = st.column_int64(1);
  m.subject = std::string(st.column_text(2));
  m.from_name = std::string(st.column_text(3));
  m.from_addr = std::string(st.column_text(4));
  m.date = st.column_int64(5);
  m.outgoing = st.column_int64(6) != 0;
  // Columns 7 to 9 are the message's own id, the one it answers and its references. Each is split
  // at white space, so references of "<a> <b>" give two tokens.
  for (int i = 7; i <= 9; ++i) {
    for (auto word : unicode::white_space_words(st.column_text(i))) m.tokens.emplace_back(word);
  }
  return std::optional<ThreadMessage>(std::move(m));
}

// A ticket without a key takes this one together with its references. A ticket that has a
// different key keeps it, and the new key becomes an alias, so both lead to the same ticket. If
// the keys are equal there is nothing to do.
Status ticket_key_bind(store::Connection& conn, std::int64_t account_id, std::string_view key, std::int64_t ticket_id) {
  auto own = TV_TRY(sync_key_for_local(conn, account_id, "t", ticket_id));
  if (!own) {
    TV_TRY(sync_entity_link(conn, account_id, "t", key, ticket_id));
    TV_TRY(ticket_refs_merge(conn, account_id, key, TV_TRY(ticket_refs_collect(conn, ticket_id))));
    return {};
  }
  if (*own != key) return sync_entity_alias(conn, account_id, "t", key, *own, ticket_id);
  return {};
}

// Takes the given keys, then the waiting ones, and brings each unbound ticket to one outcome:
// bound to a local ticket, made anew, dismissed, or still waiting. A ticket that cannot be bound
// or made is noted in the diagnostics and the loop goes on, except for the database errors singled
// out below.
Result<Diagnostics> link_ticket_records(SyncContext& ctx, const std::vector<std::string>& refs_keys) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  // The waiting tickets are taken from the index of unbound keys, and only their references are
  // looked at: as a join ordered by key the plan walked every ticket key of the account in every
  // merge, to find none nearly always.
  auto waiting = TV_TRY(store::query_all<std::string>(
      conn,
      "SELECT e.key FROM sync_entities e WHERE e.account_id = ?1 AND e.kind = 't' AND e.local_id IS NULL AND "
      "EXISTS (SELECT 1 FROM sync_refs r WHERE r.account_id = ?1 AND r.key = e.key AND EXISTS (SELECT 1 FROM "
      "messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND m.message_id IN (r.ref, '<' || "
      "r.ref || '>'))) ORDER BY e.key",
      account));
  // The incoming tickets' keys come first, then the waiting ones not among them. A joining
  // computer's incoming keys are every ticket of the profile: the few waiting ones are looked up
  // among them, as a set of all the keys made before the first break held the Store some 30 ms.
  if (!waiting.empty()) {
    std::unordered_set<std::string_view> incoming_waiting;
    {
      // These views point into waiting, whose strings move during the erase below, so they live
      // only in this block. The views kept in incoming_waiting are taken from refs_keys, which
      // does not change.
      const std::unordered_set<std::string_view> wanted(waiting.begin(), waiting.end());
      for (const auto& k : refs_keys) {
        if (wanted.contains(k)) incoming_waiting.insert(k);
      }
    }
    std::erase_if(waiting, [&](const std::string& k) { return incoming_waiting.contains(k); });
  }
  Diagnostics d;
  std::set<std::string> seen;
  const std::vector<std::string>* const lists[] = {&refs_keys, &waiting};
  for (const auto* list : lists) {
    for (const auto& key : *list) {
      TV_TRY(sync_chunk_point(ctx));
      auto e = TV_TRY(sync_entity_get(conn, account, "t", key));
      // Read afresh for each key, since a key may have been bound after the lists were made, for
      // instance by an earlier round of this loop.
      if (!e || e->local_id) continue;
      const std::string r = e->key;
      // The entity's key can differ from the one asked for, so the check uses the entity's: two
      // keys that lead to one ticket are handled once.
      if (!seen.insert(r).second) continue;
      std::vector<std::string> candidates = TV_TRY(ticket_refs_get(conn, account, r));
      candidates.push_back(r);
      if (key != r) candidates.push_back(key);
      // The length is taken before the list grows, or the loop would wrap its own additions
      // without end. Candidates "a" and "b" become "a", "b", "<a>", "<b>", as messages may hold
      // their ids with or without brackets.
      const std::size_t plain = candidates.size();
      for (std::size_t i = 0; i < plain; ++i) candidates.push_back("<" + candidates[i] + ">");
      const auto rows = TV_TRY(thread_rows(conn, account, candidates));
      if (rows.empty()) {
        // Taken out again so that waiting_report counts the ticket as waiting, and so that another
        // key of the same ticket can still try with its own id.
        seen.erase(r);
        continue;
      }
      std::string subject;
      // The first subject that is not blank, used only to name the thread in a failure notice.
      for (const auto& row : rows) {
        if (row.subject && !unicode::trim(*row.subject).empty()) {
          subject = *row.subject;
          break;
        }
      }
      // The record may say it was merged into another ticket. If that one is bound here and the
      // messages found are already in it, nothing is left to do. With that ticket as 5, rows in 5
      // and in none are skipped, while rows in 5 and 6 go on to the steps below.
      const Json merged = TV_TRY(sync_field_get_or_default(conn, account, "t", r, "merged"));
      if (merged.is_string()) {
        auto m = TV_TRY(sync_entity_get(conn, account, "t", merged.get<std::string>()));
        if (m && m->local_id) {
          const auto t = *m->local_id;
          const bool some = std::any_of(rows.begin(), rows.end(), [&](const ThreadRow& x) { return x.ticket_id == t; });
          const bool all = std::all_of(rows.begin(), rows.end(),
                                       [&](const ThreadRow& x) { return !x.ticket_id || *x.ticket_id == t; });
          if (some && all) continue;
        }
      }
      // Rows with a ticket sort first, so if the first has none, the whole thread has none and may
      // become a new ticket.
      if (rows.front().ticket_id) {
        const std::int64_t x = *rows.front().ticket_id;
        auto maps = TV_TRY(collect_ticket_fields(conn, account, x));
        if (maps.empty()) continue;
        const std::int64_t base = TV_TRY(ticket_last_activity_ms(conn, x));
        auto bound = TV_TRY(sync_entity_bind(ctx, "t", r, x, maps.front().second, base));
        // A refused binding is not an error: the record stays apart from the local ticket and the
        // user gets a notice, up to the limit on notices.
        if (!bound && d.failures.size() < kFailuresMax) {
          d.failures.push_back(Failure{r, subject,
                                       "Wątek należy tu do innego zgłoszenia niż na innym komputerze; stan nie jest "
                                       "przenoszony."});
        }
        continue;
      }
      std::vector<std::string> message_keys = candidates;
      for (const auto& row : rows) {
        message_keys.push_back(row.message_id);
        message_keys.push_back(row.in_reply_to);
      }
      // Rows without an id or a parent have empty strings here, which name no thread and must not
      // be looked up as keys.
      std::erase_if(message_keys, [](const std::string& k) { return k.empty(); });
      // A dismissal counts whether it is held by thread key or on one of the messages. The key
      // stays in seen, so the ticket is reported as dismissed and not as waiting too.
      if (TV_TRY(thread_dismissed(conn, account, message_keys)) ||
          std::any_of(rows.begin(), rows.end(), [](const ThreadRow& x) { return x.no_ticket == "dismissed"; })) {
        ++d.dismissed;
        continue;
      }
      // A creation that fails part-way leaves no half ticket: its writes go with its savepoint.
      TV_TRY(sync_savepoint(conn, "SAVEPOINT sync_ticket_create"));
      auto made = ticket_from_thread(ctx, rows);
      if (!made.ok()) {
        const AppError error = made.error();
        // ROLLBACK TO undoes the writes but leaves the savepoint open, so it must be released as
        // well before the next ticket opens its own.
        TV_TRY(conn.exec("ROLLBACK TO sync_ticket_create; RELEASE sync_ticket_create"));
        // A database failure that is not local to this ticket ends the run, unless its code is the
        // general SQLITE_ERROR. The mask reduces an extended code to its primary one:
        // SQLITE_IOERR_READ, 266, becomes 10, SQLITE_IOERR. Other failures are noted and cost only
        // this ticket.
        if (!sync_failure_is_local(error) && error.kind() == ErrorKind::Db &&
            (error.db_code() & 0xff) != SQLITE_ERROR) {
          return error;
        }
        if (d.failures.size() < kFailuresMax) {
          d.failures.push_back(Failure{r, subject, "Nie udało się założyć zgłoszenia: " + error_display(error)});
        }
        continue;
      }
      TV_TRY(sync_savepoint(conn, "RELEASE sync_ticket_create"));
      TV_TRY(ticket_key_bind(conn, account, r, *made));
      // The new ticket shows its first state until the apply: an edit of it before then wins.
      auto maps = TV_TRY(collect_ticket_fields(conn, account, *made));
      if (!maps.empty()) TV_TRY(sync_fields_mark_made(conn, account, "t", r, maps.front().second));
      ctx.seen.insert(*made);
    }
  }
  // Must follow both lists, as it relies on the final content of seen to leave out what was
  // handled.
  TV_TRY(waiting_report(ctx, seen, d));
  d.at = link_now_s();
  return d;
}

// Companies and contacts are recorded under account 0, apart from any mail account, while tickets
// belong to ctx.account_id. Each unbound record is first matched with an existing row and a new
// one is made only if none is found. Tickets come last, when the companies and contacts they may
// name are in place.
Result<Diagnostics> create_incoming_companies_contacts(SyncContext& ctx, const std::vector<std::string>& refs_keys) {
  auto& conn = *ctx.conn;
  for (const auto& k : TV_TRY(sync_entities_unbound(conn, 0, "co"))) {
    TV_TRY(sync_chunk_point(ctx));
    // A record marked as deleted must not bring its company back; the contacts below follow the
    // same rule.
    if (TV_TRY(sync_field_get_or_default(conn, 0, "co", k, "del")) == Json(true)) continue;
    const Json name = TV_TRY(sync_field_get_or_default(conn, 0, "co", k, "name"));
    TV_TRY(sync_key_step(ctx, k, name.is_string() ? name.get<std::string>() : "", [&]() -> Status {
      std::optional<std::int64_t> company;
      // The key's prefix says how to find the company: after "d:" comes what company_for_address
      // looks up, after "f:" a folder path. A key of another form matches no existing company and
      // goes on to be made from its name.
      if (k.size() >= 2 && k.starts_with("d:")) {
        company = TV_TRY(mail::company_for_address(conn, std::string_view(k).substr(2)));
      } else if (k.starts_with("f:")) {
        company = TV_TRY(store::query_optional<std::int64_t>(
            conn,
            "SELECT co.id FROM companies co JOIN folders f ON f.id = co.folder_id WHERE f.path = ?1 ORDER BY co.id LIMIT 1",
            std::string_view(k).substr(2)));
      }
      if (company) {
        auto captured = TV_TRY(collect_company_fields(conn, *company));
        if (!captured.empty()) {
          TV_TRY(sync_entity_bind(ctx, "co", k, *company, captured.front().fields, captured.front().base_ms));
        }
        return {};
      }
      const std::string trimmed = name.is_string() ? std::string(unicode::trim(name.get<std::string>())) : "";
      // Without a name no company is made. The record stays unbound, so a later run takes it up
      // again once a name has arrived.
      if (trimmed.empty()) return {};
      std::optional<std::int64_t> folder;
      if (k.starts_with("f:")) {
        // Looks only in the account being synced. If the folder does not exist there, the company
        // is stored without one.
        folder = TV_TRY(store::query_optional<std::int64_t>(
            conn, "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2", ctx.account_id, std::string_view(k).substr(2)));
      }
      TV_TRY(store::execute(conn,
                            "INSERT INTO companies (name, folder_id, created_at, updated_at, sync_key) VALUES (?1, ?2, "
                            "?3, ?3, ?4)",
                            trimmed, folder, link_now_s(), k));
      const std::int64_t made_id = conn.last_insert_rowid();
      TV_TRY(sync_entity_link(conn, 0, "co", k, made_id));
      // The key may be that of a company deleted here: its fields' applied values were those of
      // the old row, and the new row has none, so the apply must write every field again, all
      // but those the new row holds already.
      TV_TRY(store::execute(conn, "UPDATE sync_fields SET last = NULL WHERE account_id = 0 AND kind = 'co' AND key = ?1",
                            k));
      auto made = TV_TRY(collect_company_fields(conn, made_id));
      if (!made.empty()) TV_TRY(sync_fields_mark_made(conn, 0, "co", k, made.front().fields));
      return {};
    }));
  }
  for (const auto& k : TV_TRY(sync_entities_unbound(conn, 0, "c"))) {
    TV_TRY(sync_chunk_point(ctx));
    if (TV_TRY(sync_field_get_or_default(conn, 0, "c", k, "del")) == Json(true)) continue;
    // A contact's key is its address, so one without an "@" cannot become a client and is passed
    // over.
    if (k.find('@') == std::string::npos) continue;
    TV_TRY(sync_key_step(ctx, k, "", [&]() -> Status {
      // Addresses are compared in the one form contacts are keyed by, so "Ł" and "ł" meet.
      auto found = TV_TRY(sync_client_by_email_key(ctx, k));
      if (found) {
        auto captured = TV_TRY(collect_contact_fields(conn, *found));
        if (!captured.empty()) TV_TRY(sync_entity_bind(ctx, "c", k, *found, captured.front().fields, 1));
        return {};
      }
      const Json name = TV_TRY(sync_field_get_or_default(conn, 0, "c", k, "name"));
      std::string display = name.is_string() ? std::string(unicode::trim(name.get<std::string>())) : "";
      if (display.empty()) display = std::string(unicode::trim(k));
      // The last "@" separates the domain, since a quoted local part may contain one as well.
      const std::string domain = k.substr(k.rfind('@') + 1);
      TV_TRY(store::execute(conn, "INSERT INTO clients (email, name, domain) VALUES (?1, ?2, ?3)", k, display, domain));
      // Bound at the oldest time, like an adopted contact: the stand-in name (the address, while
      // no name has arrived) must lose to the name that comes later, or the result would depend
      // on the order in which the entries are read.
      const std::int64_t id = conn.last_insert_rowid();
      auto captured = TV_TRY(collect_contact_fields(conn, id));
      // With no fields to compare, the key is only linked to the new row, so that the record does
      // not stay unbound and lead to a second client.
      if (captured.empty()) return sync_entity_link(conn, 0, "c", k, id);
      TV_TRY(sync_entity_bind(ctx, "c", k, id, captured.front().fields, 1));
      return {};
    }));
  }
  return link_ticket_records(ctx, refs_keys);
}

}  // namespace torvelle::statesync
