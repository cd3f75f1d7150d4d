// The account and sync tools: list_accounts (the accounts with how their last sync went) and
// sync_now (wakes the sync scheduler and returns at once). Bodies of tool_dispatch.
#pragma once

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mcp::tools {

class ToolHost;

Result<Json> list_accounts_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> sync_now_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
