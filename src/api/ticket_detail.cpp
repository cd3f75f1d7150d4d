/*
 * Loads a ticket with its messages, notes, history and pending proposal, and turns the result into
 * JSON. The work is split in two: ticket_detail_read does the database reads, and
 * ticket_detail_finish then completes the message views without a connection. ticket_get uses the
 * split to drop the Store lock in between. The summary functions stand apart and compare a stored
 * summary with the thread's present message count and newest date.
 */
#include "api/ticket_detail.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ai_proposals.h"
#include "tickets/ticket_merge.h"

namespace torvelle::api {

// Runs both halves in one go, so the finishing also happens under the caller's lock; ticket_get
// avoids that by calling the halves itself.
Result<TicketDetail> ticket_detail_load(store::Connection& conn, std::int64_t id, bool allow_remote) {
  TicketDetail d = TV_TRY(ticket_detail_read(conn, id, allow_remote));
  ticket_detail_finish(d);
  return d;
}

void ticket_detail_finish(TicketDetail& d) {
  for (MessageView& m : d.messages) message_view_finish(m);
}

Result<TicketDetail> ticket_detail_read(store::Connection& conn, std::int64_t id, bool allow_remote) {
  const auto resolved = TV_TRY(tickets::ticket_alias_resolve(conn, id));
  if (!resolved) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  // The queries below use this resolved id, not the requested one: if 12 was merged into 30, the
  // messages, notes and events are those of 30.
  const std::int64_t ticket = *resolved;

  TicketDetail d;
  {
    std::string sql = "SELECT ";
    sql += kTicketColumns;
    // These four columns follow the shared list, so they are read at kTicketColumnCount + 0 to +
    // 3; a change of order here must be repeated in the reads below.
    sql += ", t.why, t.next_step, t.assessed_by, t.due_manual ";
    sql += kTicketFrom;
    sql += " WHERE t.id = ?1";
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind(1, ticket);
    if (!TV_TRY(st.step())) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
    d.item = TV_TRY(ticket_row_read(st));
    d.why = std::string(st.column_text(kTicketColumnCount));
    d.next_step = std::string(st.column_text(kTicketColumnCount + 1));
    d.assessed_by = std::string(st.column_text(kTicketColumnCount + 2));
    d.due_manual = st.column_int64(kTicketColumnCount + 3) != 0;
  }

  // Without a pending proposal d.proposal keeps its default, which is JSON null.
  if (auto proposal = TV_TRY(tickets::ticket_pending_proposal_load(conn, ticket))) {
    d.proposal = tickets::ai_proposal_json(*proposal);
  }

  // Read once and applied to each message of the ticket.
  const RemoteImagesPolicy policy = TV_TRY(remote_images_policy(conn, allow_remote));
  {
    std::string sql = "SELECT ";
    sql += kMessageViewColumns;
    sql += " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 "
           "ORDER BY m.date DESC, m.id DESC";
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind(1, ticket);
    // Works together with the descending sort: the first copy met is the one kept. For two copies
    // of equal date with ids 5 and 9, row 9 is shown. Messages with an empty Message-ID skip the
    // test and are all shown.
    std::unordered_set<std::string> seen_ids;
    while (TV_TRY(st.step())) {
      MessageView v = TV_TRY(message_view_read(st, policy));
      // Copies of one message in several folders are shown once, the newest copy.
      if (!v.message_id.empty() && !seen_ids.insert(v.message_id).second) continue;
      d.messages.push_back(std::move(v));
    }
  }
  d.notes = TV_TRY(ticket_notes_load(conn, ticket));
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT id, at, actor, what FROM ticket_events WHERE ticket_id = ?1 ORDER BY at DESC, id DESC"));
    st.bind(1, ticket);
    d.events = TV_TRY(ticket_events_read(st));
  }
  return d;
}

Result<std::vector<NoteItem>> ticket_notes_load(store::Connection& conn, std::int64_t ticket_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT id, at, author, text, origin, edited FROM notes WHERE ticket_id = ?1 ORDER BY at DESC, id DESC"));
  st.bind(1, ticket_id);
  std::vector<NoteItem> notes;
  while (TV_TRY(st.step())) {
    NoteItem n{TV_TRY(st.get<std::int64_t>(0)), TV_TRY(st.get<std::int64_t>(1)), TV_TRY(st.get<std::string>(2)),
               TV_TRY(st.get<std::string>(3)),  TV_TRY(st.get<std::string>(4)),  std::nullopt};
    // NULL means the note was never given an edit time; it stays empty here and becomes null in
    // the JSON.
    if (!st.column_is_null(5)) n.edited = TV_TRY(st.get<std::int64_t>(5));
    notes.push_back(std::move(n));
  }
  return notes;
}

// Reads by position, so the caller's SELECT must give id, at, actor and what in that order, with
// its parameters bound beforehand.
Result<std::vector<EventItem>> ticket_events_read(store::Statement& query) {
  std::vector<EventItem> events;
  while (TV_TRY(query.step())) {
    events.push_back(EventItem{TV_TRY(query.get<std::int64_t>(0)), TV_TRY(query.get<std::int64_t>(1)),
                               TV_TRY(query.get<std::string>(2)), TV_TRY(query.get<std::string>(3))});
  }
  return events;
}

Result<std::pair<std::int64_t, std::int64_t>> thread_message_count(store::Connection& conn, std::int64_t ticket_id) {
  // Two copies sharing a Message-ID and one message with a NULL one count as 2, the row id
  // standing in for the missing value. The coalesce on the role keeps folders without a role,
  // because NULL != 'drafts' is not true in SQL.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT count(DISTINCT coalesce(m.message_id, 'id:' || m.id)), coalesce(max(m.date), 0) "
      "FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.ticket_id = ?1 AND coalesce(f.role, '') != 'drafts'"));
  st.bind(1, ticket_id);
  if (!TV_TRY(st.step())) return std::pair<std::int64_t, std::int64_t>{0, 0};
  return std::pair<std::int64_t, std::int64_t>{TV_TRY(st.get<std::int64_t>(0)), TV_TRY(st.get<std::int64_t>(1))};
}

Result<std::optional<ThreadSummary>> ticket_summary_load(store::Connection& conn, std::int64_t ticket_id) {
  ThreadSummary s;
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT reported, answered, open_items, model, created_at, msg_count, last_at FROM ticket_summaries "
        "WHERE ticket_id = ?1"));
    st.bind(1, ticket_id);
    if (!TV_TRY(st.step())) return std::optional<ThreadSummary>{};
    s.reported = TV_TRY(st.get<std::string>(0));
    s.answered = TV_TRY(st.get<std::string>(1));
    s.open_items = TV_TRY(st.get<std::string>(2));
    s.model = TV_TRY(st.get<std::string>(3));
    s.created_at = TV_TRY(st.get<std::int64_t>(4));
    s.msg_count = TV_TRY(st.get<std::int64_t>(5));
    s.last_at = TV_TRY(st.get<std::int64_t>(6));
  }
  const auto [count, newest] = TV_TRY(thread_message_count(conn, ticket_id));
  // Can be negative when messages have left the thread since the summary was made.
  const std::int64_t diff = count - s.msg_count;
  // With 5 messages summarised and 7 now, this gives 2. With 5 then and 5 now but a newer last
  // date, the count hides an arrival, so 1 is reported. With 4 now and no newer date it is 0 and
  // the summary is not stale.
  s.new_messages = diff > 0 ? diff : (newest > s.last_at ? 1 : 0);
  s.stale = newest > s.last_at || diff > 0;
  return std::optional<ThreadSummary>(std::move(s));
}

Json to_json(const TicketDetail& d) {
  // Starts from the list item's object and adds the detail keys to it, so a key reused below would
  // overwrite the item's value.
  Json j = to_json(d.item);
  j["why"] = d.why;
  j["nextStep"] = d.next_step;
  j["assessedBy"] = d.assessed_by;
  j["dueManual"] = d.due_manual;
  Json messages = Json::array();
  for (const auto& m : d.messages) messages.push_back(to_json(m));
  j["messages"] = std::move(messages);
  Json notes = Json::array();
  for (const auto& n : d.notes) {
    notes.push_back(Json{{"id", n.id},
                         {"at", n.at},
                         {"author", n.author},
                         {"text", n.text},
                         {"origin", n.origin},
                         {"edited", n.edited ? Json(*n.edited) : Json(nullptr)}});
  }
  j["notes"] = std::move(notes);
  Json events = Json::array();
  for (const auto& e : d.events) {
    events.push_back(Json{{"id", e.id}, {"at", e.at}, {"actor", e.actor}, {"what", e.what}});
  }
  j["events"] = std::move(events);
  j["proposal"] = d.proposal;
  return j;
}

Result<Json> ticket_get(store::Store& store, std::int64_t id, bool allow_remote) {
  TicketDetail d;
  {
    auto g = TV_TRY(store::store_lock(store));
    d = TV_TRY(ticket_detail_read(g.conn(), id, allow_remote));
  }
  // Runs after the guard's block has closed, so cleaning long HTML does not keep other users of
  // the Store waiting. It must come before to_json, which writes out the finished views.
  ticket_detail_finish(d);
  return to_json(d);
}

}  // namespace torvelle::api
