// Starting the local MCP endpoint for the active profile (its token, port and address are
// recorded in McpState and announced with "mcp-changed" by the server itself). Its failures are
// recorded by the server; callers ignore the result.
// The MCP server is not built yet: this starts nothing and succeeds.
#pragma once

#include "lib/error.h"

namespace torvelle {
struct App;
}

namespace torvelle::services {

Status mcp_server_start(App& app);

}  // namespace torvelle::services
