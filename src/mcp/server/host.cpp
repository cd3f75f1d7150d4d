/*
 * Runs one agent tool call against the open profile and records it. mcp_call_tool turns an unknown
 * name, too low a level or a dispatched tool into one outcome, then tries to log it and announces
 * the change whichever it was. McpHost gives the tools their access to the app, and its store_lock
 * is tied to the Store generation it was built with. mcp_log_list reads the same table back under
 * the ordinary Store lock.
 */
#include "mcp/server/host.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/mail_changed.h"
#include "mcp/server/mcp_state.h"
#include "mcp/server/settings.h"
#include "runtime/caller.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::mcp::server {

namespace {

using tools::ToolError;
using tools::ToolLevel;

ToolError refused(std::string message) { return ToolError{ToolError::Kind::Refused, std::move(message)}; }

// The log row; any failure is dropped (the outcome is the call's, whatever happens here).
void log_call(tools::ToolHost& host, std::string_view name, const Json& args, const tools::ToolResult& outcome) {
  auto guard = host.store_lock();
  if (!guard.ok()) return;
  store::Connection& conn = guard.value().conn();
  auto insert = conn.prepare_cached("INSERT INTO mcp_log (at, tool, args, ok, error) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert.ok()) return;
  std::optional<std::string> error;
  if (!outcome.ok()) error = outcome.error().message;
  insert.value().bind_all(runtime::clock().unix_seconds(), name, agent_tools::tool_args_summary(args),
                          std::int64_t{outcome.ok() ? 1 : 0}, error);
  if (!insert.value().run().ok()) return;
  // With a newest id of 1500 and kLogKeep at 1000, ids up to 500 go and 501 to 1500 stay. The cut
  // is by id, not by row count, so gaps leave fewer rows.
  auto prune = conn.prepare_cached("DELETE FROM mcp_log WHERE id <= (SELECT max(id) FROM mcp_log) - ?1");
  if (!prune.ok()) return;
  prune.value().bind_all(kLogKeep);
  (void)prune.value().run();
}

}  // namespace

store::Store& McpHost::store() { return *app_.store; }

Result<store::StoreGuard> McpHost::store_lock() { return store::store_relock(*app_.store, generation_); }

// The level is read afresh on each call, so a change applies to the next tool call without a new
// host.
ToolLevel McpHost::level() { return tool_level_from_byte(mcp_.level.load(std::memory_order_relaxed)); }

void McpHost::mail_changed() { emit_mail_changed(app_); }

void McpHost::start_sync() {
  if (app_.sync) sync::sync_now_signal(*app_.sync);
}

bool McpHost::syncing() { return app_.sync && sync::sync_is_running(*app_.sync); }

void McpHost::mcp_changed() { emit_event("mcp-changed", nullptr); }

Result<std::string> McpHost::secret(std::int64_t account_id) { return imap::keychain_password_get(account_id); }

std::string level_refusal(std::string_view name, ToolLevel required, ToolLevel current) {
  return "Tool " + std::string(name) + " needs the \"" + std::string(tools::tool_level_name(required)) +
         "\" permission level; Torvelle is set to \"" + std::string(tools::tool_level_name(current)) +
         "\". The user can change this in Torvelle settings.";
}

tools::ToolResult mcp_call_tool(tools::ToolHost& host, std::string_view name, const Json& args) {
  // The call and its log row enter the Store as an agent's.
  runtime::CallerScope agent(runtime::Caller::Agent);
  const tools::ToolDef* row = tools::tool_find(name);
  // The lambda lets each early return land in outcome, so refused calls reach log_call too.
  tools::ToolResult outcome = [&]() -> tools::ToolResult {
    if (row == nullptr) return refused("Unknown tool: " + std::string(name));
    const ToolLevel current = host.level();
    // Levels compare by numeric value, so the enumerators must stay ordered from least to most
    // permissive; a tool whose level equals the current one passes.
    if (static_cast<std::uint8_t>(row->level) > static_cast<std::uint8_t>(current)) {
      return refused(level_refusal(name, row->level, current));
    }
    return tools::tool_dispatch(host, *row, args);
  }();
  log_call(host, name, args, outcome);
  host.mcp_changed();
  return outcome;
}

Result<Json> mcp_log_list(store::Store& store, std::optional<std::int64_t> limit) {
  // A limit of 0 or below becomes 1 and 5000 becomes 1000, so SQLite never sees a negative LIMIT,
  // which it would take as no limit.
  const std::int64_t n = limit ? std::clamp<std::int64_t>(*limit, 1, kLogKeep) : 200;
  auto guard = TV_TRY(store::store_lock(store));
  auto st = TV_TRY(guard.conn().prepare_cached(
      "SELECT id, at, tool, args, ok, error FROM mcp_log ORDER BY id DESC LIMIT ?1"));
  st.bind_all(n);
  Json rows = Json::array();
  // The guard is held until the last row is read; a failed step or column returns its error
  // instead of a partial list.
  while (TV_TRY(st.step())) {
    Json r = Json::object();
    r["id"] = TV_TRY(st.get<std::int64_t>(0));
    r["at"] = TV_TRY(st.get<std::int64_t>(1));
    r["tool"] = TV_TRY(st.get<std::string>(2));
    r["args"] = TV_TRY(st.get<std::string>(3));
    r["ok"] = TV_TRY(st.get<std::int64_t>(4)) != 0;
    auto error = TV_TRY(st.get<std::optional<std::string>>(5));
    r["error"] = error ? Json(*error) : Json(nullptr);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace torvelle::mcp::server
