#include "mcp/tools/stats.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "api/stats.h"
#include "mcp/tools/dispatch.h"
#include "store/store.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

Result<Json> get_stats_tool(ToolHost& host, store::Store&, const Json&) {
  // Asked before the lock: the sync run may hold it.
  const bool syncing = host.syncing();
  auto guard = TV_TRY(host.store_lock());
  auto counts = api::stats_counts_load(guard.conn(), syncing);
  if (!counts.ok()) return tool_error_display(counts.error());
  Json open = Json::object();
  for (std::size_t p = 0; p < kPriorityNames.size(); ++p) open[std::string(kPriorityNames[p])] = counts->open[p];
  return Json{{"accounts", counts->accounts},
              {"open_by_priority", std::move(open)},
              {"overdue", counts->overdue},
              {"syncing", syncing}};
}

}  // namespace torvelle::mcp::tools
