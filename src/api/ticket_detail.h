// One ticket for the detail pane (ticket_get over ticket_detail_load: the list item's fields, the
// assessment fields, each message once, newest first, the notes and the history lines) and the
// one-ticket change of the front end (ticket_update over apply_ticket_patch with the actor
// "user"). The pending AI proposal is written in the form of the proposal list, null without
// one. ticket_detail_load and ticket_detail_read run on a connection the caller holds under the
// Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/message_view.h"
#include "api/ticket_bulk.h"
#include "api/ticket_items.h"
#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

struct NoteItem {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string author;
  std::string text;
  std::string origin;
  std::optional<std::int64_t> edited;
};

struct EventItem {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string actor;
  std::string what;
};

struct TicketDetail {
  TicketListItem item;
  std::string why;
  std::string next_step;
  std::string assessed_by;
  bool due_manual = false;
  std::vector<MessageView> messages;
  std::vector<NoteItem> notes;
  std::vector<EventItem> events;
  Json proposal;  // the pending AI proposal, null without one
};

// The stored AI summary of a ticket's thread and how far the thread has moved on since.
struct ThreadSummary {
  std::string reported;
  std::string answered;
  std::string open_items;
  std::string model;
  std::int64_t created_at = 0;
  std::int64_t msg_count = 0;  // the thread's message count when it was made
  std::int64_t last_at = 0;    // the thread's newest message date when it was made
  std::int64_t new_messages = 0;
  bool stale = false;
};

// The id of a merged ticket is followed to the surviving one; "no such ticket" otherwise.
Result<TicketDetail> ticket_detail_load(store::Connection& conn, std::int64_t id, bool allow_remote);
// ticket_detail_load in two halves (see message_view_read): what is read under the lock, and the
// sanitising of the messages' HTML, to run after releasing it.
Result<TicketDetail> ticket_detail_read(store::Connection& conn, std::int64_t id, bool allow_remote);
void ticket_detail_finish(TicketDetail& detail);
// The ticket's notes, newest first (ties by higher id first).
Result<std::vector<NoteItem>> ticket_notes_load(store::Connection& conn, std::int64_t ticket_id);
// Every row (id, at, actor, what) of an already bound history query, in query order.
Result<std::vector<EventItem>> ticket_events_read(store::Statement& query);
// Distinct messages of the thread outside drafts folders (one per Message-ID, a message without
// one by itself) and their newest date (0 when there are none).
Result<std::pair<std::int64_t, std::int64_t>> thread_message_count(store::Connection& conn, std::int64_t ticket_id);
// None without a stored summary; `new_messages` and `stale` against the thread as it is now.
Result<std::optional<ThreadSummary>> ticket_summary_load(store::Connection& conn, std::int64_t ticket_id);

// The 52-key object.
Json to_json(const TicketDetail& detail);

Result<Json> ticket_get(store::Store& store, std::int64_t id, bool allow_remote);
// A patch with status "closed" also starts the background connector pass for this ticket.
Status ticket_update(App& app, store::Store& store, std::int64_t id, BulkPatch patch);

}  // namespace torvelle::api
