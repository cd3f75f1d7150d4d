// Bringing the local MCP server into line with the active profile's settings: the start (which
// also writes the level byte that listings and calls read), its stop, the shutdown when the
// profile is locked or left, and the restart after a profile is opened. A start, a stop and a
// shutdown hold McpState::server_mutex for their whole run, so they never overlap; they block
// (a stop waits for running calls up to its drain time), so run them from a task. Every failure
// ends in the status (never a call failure). "mcp-changed" follows a start that changed the
// status, and every shutdown.
#pragma once

#include "mcp/server/http.h"
#include "mcp/server/mcp_state.h"

namespace torvelle {
struct App;
}

namespace torvelle::mcp::server {

McpStatus mcp_status_snapshot(McpState& mcp);
void mcp_status_set(McpState& mcp, McpStatus status);

McpStatus mcp_server_start(App& app);
void mcp_server_shutdown(App& app);
// Clears the token cache, then starts.
McpStatus mcp_server_restart(App& app);
// The restart as a background task of its own (a profile change must not stop it).
void mcp_server_restart_spawn(App& app);

// The HTTP options every start uses (tests shorten the timeouts).
McpHttpOptions& mcp_http_options();

}  // namespace torvelle::mcp::server
