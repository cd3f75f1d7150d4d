// The front-end commands of the local MCP server: its settings, its status, a new token and a
// ready-made client configuration. Bodies of the command table; they block (a save restarts
// the server), so they run as spawned commands.
#pragma once

#include "lib/error.h"
#include "lib/json.h"
#include "mcp/server/mcp_state.h"
#include "mcp/server/settings.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}

// {"running", "address", "lastError"} in this order, absent values null.
Json to_json(const McpStatus& status);
}  // namespace torvelle

namespace torvelle::mcp::server {

Result<McpSettings> mcp_settings_get(store::Store& store);
// Refuses a port below 1024; writes the three keys, then starts (or restarts or stops) the
// server and returns its status, in which a failed start is reported.
Result<McpStatus> mcp_settings_set(App& app, store::Store& store, McpSettings settings);
McpStatus mcp_status(McpState& mcp);
Result<McpStatus> mcp_token_regenerate(App& app, McpState& mcp);
// {"url", "claudeCommand", "mcpJson"}: the address and the token as an MCP client takes them.
Result<Json> mcp_client_config(store::Store& store, McpState& mcp);

}  // namespace torvelle::mcp::server
