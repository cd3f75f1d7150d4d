// The statistics tool get_stats: open tickets per priority name, the overdue count, the number of
// accounts and whether a sync runs. Body of tool_dispatch.
#pragma once

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mcp::tools {

class ToolHost;

Result<Json> get_stats_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
