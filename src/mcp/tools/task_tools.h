// The outside-task tools: the connector list, sending a ticket to a connector, and the five tools
// for the task linked to a ticket (list candidates, start, complete, refresh, link). Each arm
// checks what it can before any outside request (the arguments, the ticket under the Store lock,
// which it lets go of again) and then runs one connector operation on the call's own thread; the
// operations take the lock and the pair's slot as they need, so a slow outside system holds up
// only this call. Bodies of tool_dispatch.
#pragma once

#include "connectors/records.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mcp::tools {

class ToolHost;

// The link as send_ticket_to_connector answers it: the link's own fields with snake_case keys,
// the name under connector_name, no state or actions.
Json ticket_link_tool_json(const connectors::TicketLink& link);

Result<Json> list_connectors_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> send_ticket_to_connector_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> list_external_tasks_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> start_external_task_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> complete_external_task_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> refresh_external_task_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> link_external_task_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
