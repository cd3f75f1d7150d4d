// One MCP tool call from start to end, the server's ToolHost and the call log.
// mcp_call_tool finds the row by exact name, checks the permission level, runs tool_dispatch,
// writes one mcp_log row (pruned to the newest 1,000) and announces "mcp-changed"; it runs on a
// blocking thread, several at once, meeting at the Store lock. McpHost is made once per running
// server and remembers the Store generation of that start: a call that outlives its profile (a
// lock or a switch) finds the Store "locked" and neither reads nor writes the next profile, its
// log row included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"
#include "mcp/tools/dispatch.h"

namespace torvelle {
struct App;
struct McpState;
}  // namespace torvelle

namespace torvelle::mcp::server {

class McpHost : public tools::ToolHost {
 public:
  McpHost(App& app, McpState& mcp, std::uint64_t generation) : app_(app), mcp_(mcp), generation_(generation) {}

  store::Store& store() override;
  Result<store::StoreGuard> store_lock() override;
  tools::ToolLevel level() override;
  void mail_changed() override;
  void start_sync() override;
  bool syncing() override;
  void mcp_changed() override;
  Result<std::string> secret(std::int64_t account_id) override;
  std::string actor() override { return "mcp"; }

 private:
  App& app_;
  McpState& mcp_;
  std::uint64_t generation_;
};

inline constexpr std::int64_t kLogKeep = 1000;

// The refusal for a row above the level, as the agent reads it.
std::string level_refusal(std::string_view name, tools::ToolLevel required, tools::ToolLevel current);

// The whole call; never fails otherwise than as the ToolResult. Exceptions from the tool engine
// pass out to the caller, which answers them as an internal error (and no row is logged).
tools::ToolResult mcp_call_tool(tools::ToolHost& host, std::string_view name, const Json& args);

// The mcp_log_list command: newest first; no limit gives 200, else clamped to 1..1000.
Result<Json> mcp_log_list(store::Store& store, std::optional<std::int64_t> limit);

}  // namespace torvelle::mcp::server
