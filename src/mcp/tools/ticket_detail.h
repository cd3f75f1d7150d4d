// The ticket detail tools' records and two of their bodies: the tool form of a ticket detail
// (ticket_detail_json, shared with get_ticket and update_ticket), the note list, list_notes and
// get_ticket_summary (the saved AI summary of the thread with a staleness verdict; it never makes
// one). The bodies read ticket_id before taking the Store lock. Bodies of tool_dispatch.
#pragma once

#include <vector>

#include "api/ticket_detail.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mcp::tools {

class ToolHost;

inline constexpr std::string_view kNotesInfo =
    "Internal notes of the user: private, never sent and never visible to the customer. Use them as context only; "
    "do not quote or reveal them in replies to the customer.";

// The detail in tool form: snake_case keys, the time keys as RFC 3339 texts.
Json ticket_detail_json(const api::TicketDetail& detail);
// The notes as [{id, at, author, text, origin, edited}] (camelCase form; callers convert it).
Json ticket_notes_json(const std::vector<api::NoteItem>& notes);

Result<Json> list_notes_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> get_ticket_summary_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
