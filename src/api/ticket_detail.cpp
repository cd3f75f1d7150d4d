#include "api/ticket_detail.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "ai/review/proposals.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_merge.h"

namespace torvelle::api {

Result<TicketDetail> ticket_detail_load(store::Connection& conn, std::int64_t id, bool allow_remote) {
  const auto resolved = TV_TRY(tickets::ticket_alias_resolve(conn, id));
  if (!resolved) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  const std::int64_t ticket = *resolved;

  TicketDetail d;
  {
    std::string sql = "SELECT ";
    sql += kTicketColumns;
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

  if (auto proposal = TV_TRY(ai::ticket_pending_proposal_load(conn, ticket))) d.proposal = ai::ai_proposal_json(*proposal);

  const RemoteImagesPolicy policy = TV_TRY(remote_images_policy(conn, allow_remote));
  {
    std::string sql = "SELECT ";
    sql += kMessageViewColumns;
    sql += " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 "
           "ORDER BY m.date DESC, m.id DESC";
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind(1, ticket);
    std::unordered_set<std::string> seen_ids;
    while (TV_TRY(st.step())) {
      MessageView v = TV_TRY(message_view_load(st, policy));
      // Copies of one message in several folders are shown once, the newest copy.
      if (!v.message_id.empty() && !seen_ids.insert(v.message_id).second) continue;
      d.messages.push_back(std::move(v));
    }
  }
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT id, at, author, text, origin, edited FROM notes WHERE ticket_id = ?1 ORDER BY at DESC, id DESC"));
    st.bind(1, ticket);
    while (TV_TRY(st.step())) {
      NoteItem n{st.column_int64(0), st.column_int64(1), std::string(st.column_text(2)),
                 std::string(st.column_text(3)), std::string(st.column_text(4)), std::nullopt};
      if (!st.column_is_null(5)) n.edited = st.column_int64(5);
      d.notes.push_back(std::move(n));
    }
  }
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT id, at, actor, what FROM ticket_events WHERE ticket_id = ?1 ORDER BY at DESC, id DESC"));
    st.bind(1, ticket);
    while (TV_TRY(st.step())) {
      d.events.push_back(EventItem{st.column_int64(0), st.column_int64(1), std::string(st.column_text(2)),
                                   std::string(st.column_text(3))});
    }
  }
  return d;
}

Json to_json(const TicketDetail& d) {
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
    d = TV_TRY(ticket_detail_load(g.conn(), id, allow_remote));
  }
  return to_json(d);
}

}  // namespace torvelle::api
