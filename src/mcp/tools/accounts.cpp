#include "mcp/tools/accounts.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "api/account_rows.h"
#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

Result<Json> list_accounts_tool(ToolHost& host, store::Store&, const Json&) {
  auto guard = TV_TRY(host.store_lock());
  // The seven members an agent gets, read directly: the front end's account view also loads every
  // folder with its counts, which this answer never shows.
  auto read = [&]() -> Result<Json> {
    auto st = TV_TRY(guard.conn().prepare_cached(
        "SELECT id, name, email, categories, ai_enabled, last_sync, last_error FROM accounts ORDER BY id"));
    Json accounts = Json::array();
    while (TV_TRY(st.step())) {
      Json a = Json::object();
      a["ai_enabled"] = TV_TRY(st.get<std::int64_t>(4)) != 0;
      a["categories"] = api::account_categories_json(st.column_text(3));
      a["email"] = TV_TRY(st.get<std::string>(2));
      a["id"] = TV_TRY(st.get<std::int64_t>(0));
      a["last_error"] = st.column_is_null(6) ? Json(nullptr) : Json(TV_TRY(st.get<std::string>(6)));
      a["last_sync"] = st.column_is_null(5) ? Json(nullptr) : unix_to_rfc3339(TV_TRY(st.get<std::int64_t>(5)));
      a["name"] = TV_TRY(st.get<std::string>(1));
      accounts.push_back(std::move(a));
    }
    return accounts;
  };
  auto accounts = read();
  if (!accounts.ok()) return tool_error_display(accounts.error());
  return Json{{"accounts", std::move(accounts).value()}};
}

Result<Json> sync_now_tool(ToolHost& host, store::Store&, const Json&) {
  host.start_sync();
  return Json{{"note", "Sync runs in the background; check get_stats.syncing."}, {"started", true}};
}

}  // namespace torvelle::mcp::tools
