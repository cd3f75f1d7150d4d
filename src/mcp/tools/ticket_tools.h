// The ticket tools beyond the lists: get_ticket (the detail with its newest messages in agent
// form, notes, history and outside-task links), get_report, the changes (update_ticket with its
// close permission rule, add_note, dismiss_tickets, create_ticket_from_message) and the AI
// proposal decisions. The shapes other tools reuse live here too: a message body as an agent
// gets it (tool_message_content) and a ticket's link to an outside task (external_link_json).
// Bodies of tool_dispatch; each takes the Store lock through its host for its database work only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "connectors/records.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::mcp::tools {

class ToolHost;

// The snake_case message view object made fit for an agent: html, text and the image counts
// out, attachments reduced to attachment_names, the body under untrusted_email_html (only when
// `html` and there is HTML) or untrusted_email_text (the stored text, or the text made from the
// HTML when the stored one is blank), cut to `cap` characters with body_truncated. Anything but
// an object comes back unchanged.
Json tool_message_content(Json message, bool html, std::size_t cap);

// A link in the shape of the outside-task tools, with the link's state ("done", "started" or
// "open") and the tools that apply to it now.
Json external_link_json(const connectors::TicketLink& link);

// Whether closing a ticket of the account deletes its mail for good: the account deletes
// permanently, or it has no selectable trash folder to delete into.
Result<bool> close_is_permanent_delete(store::Connection& conn, std::int64_t account_id);

// The ticket object of tool results: the detail without its messages, notes and history, with
// priority_name. Failures are the display text of the load's error.
Result<Json> ticket_tool_fields(store::Connection& conn, std::int64_t ticket_id);

Result<Json> get_ticket_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> get_report_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> update_ticket_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> add_note_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> dismiss_tickets_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_ticket_from_message_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> list_ai_proposals_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> accept_ai_proposals_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> reject_ai_proposals_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
