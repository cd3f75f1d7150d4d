// The ticket list tools: list_tickets pages through one list scope in the user's order with the
// priority, status and triage filters applied to the whole scope before paging;
// list_snoozed_messages lists the snoozed messages and, unless told otherwise, the reminders
// whose time has come, soonest first. list_snoozed_messages holds the Store lock from its first
// argument to the built result; list_tickets reads the scope in short holds and then the page's
// tickets in one more. Bodies of tool_dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/ticket_items.h"
#include "api/ticket_list.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mcp/tools/mail_filter.h"

namespace torvelle::store {
class Statement;
class Store;
}  // namespace torvelle::store

namespace torvelle::mcp::tools {

class ToolHost;

Result<Json> list_tickets_tool(ToolHost& host, store::Store& store, const Json& args);
// How much of the work of list_tickets one hold covers: the whole scope is read to order and
// count it, a range of ticket ids at a time (and for a search text, a piece of the messages its
// words match, the tickets of so many of them, a range of note ids), with the window and the sync
// let in between; at 20,000 tickets and 300,000 messages a hold lasts a few milliseconds.
struct TicketListSteps {
  std::int64_t tickets = 200;
  std::int64_t messages = 2'000;
  std::int64_t notes = 5'000;
  // The pieces in which the full-text index's hits of the search text are read.
  MailIndexPieces index{};
  // Asked after each ticket of a range: true ends the range there, lets the window and the sync
  // in and goes on after that ticket. None: when one of them waits for the Store.
  std::function<bool()> pause;
};
// list_tickets with other ranges per hold (the tool uses the defaults).
Result<Json> list_tickets_in_steps(ToolHost& host, const Json& args, const TicketListSteps& steps);
Result<Json> list_snoozed_messages_tool(ToolHost& host, store::Store& store, const Json& args);

// Whether a ticket passes the tool's own filters: triage only (priority 0), one priority, one
// status (exact bytes).
bool ticket_item_keep(const api::TicketListKey& item, bool unassessed_only, std::optional<std::int64_t> priority,
                      const std::optional<std::string>& status);
// One ticket in tool form: snake_case keys, RFC 3339 times, priority_name.
Json ticket_item_tool_json(const api::TicketListItem& item);
// One row of the snoozed list (m.id, f.account_id, m.folder_id, f.name, m.subject, m.from_name,
// m.from_addr, m.date, m.seen, m.flagged, s.until, m.preview, m.ticket_id); "reminder" once `now`
// has reached the snooze time.
Result<Json> snoozed_message_json(std::int64_t now, const store::Statement& row);

}  // namespace torvelle::mcp::tools
