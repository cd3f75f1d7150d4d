/*
 * Lists the drafts waiting in mcp_pending and records the user's verdict on one of them. Approve
 * and reject share one path, which takes the store lock, checks and updates the row, then
 * announces the change. The row mapper and the decision work on a statement or connection handed
 * to them, so locking is left to their callers.
 */
#include "mcp/server/pending.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/events.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::mcp::server {

namespace {

// The inner block releases the store lock before the event is emitted, so a listener can query the
// store at once. A failed lock or decision returns early and emits nothing.
Status decide(store::Store& store, std::int64_t id, Decision decision) {
  {
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(mcp_pending_decide(guard.conn(), id, decision));
  }
  emit_event("mcp-changed", nullptr);
  return {};
}

}  // namespace

// Columns are read by position, so the order must match the SELECT in mcp_pending_list.
Result<Json> mcp_pending_row(const store::Statement& st) {
  Json r = Json::object();
  r["id"] = TV_TRY(st.get<std::int64_t>(0));
  r["createdAt"] = TV_TRY(st.get<std::int64_t>(1));
  r["kind"] = TV_TRY(st.get<std::string>(2));
  const std::string payload = TV_TRY(st.get<std::string>(3));
  auto parsed = json_parse_strict(payload);
  r["payload"] = parsed.ok() ? std::move(parsed).value() : Json(nullptr);
  r["status"] = TV_TRY(st.get<std::string>(4));
  auto resolved = TV_TRY(st.get<std::optional<std::int64_t>>(5));
  r["resolvedAt"] = resolved ? Json(*resolved) : Json(nullptr);
  return r;
}

// The check and the update are separate statements, so the caller must hold the store lock across
// both. A row already "approved" is refused and keeps its first resolved_at.
Status mcp_pending_decide(store::Connection& conn, std::int64_t id, Decision decision) {
  auto check = TV_TRY(conn.prepare_cached("SELECT status FROM mcp_pending WHERE id = ?1"));
  check.bind_all(id);
  if (!TV_TRY(check.step())) return msg_error("nie ma takiego działania", "no such action");
  const std::string status = TV_TRY(check.get<std::string>(0));
  check.reset();
  if (status != "pending") {
    return msg_error("to działanie zostało już rozstrzygnięte", "this action has already been decided");
  }
  auto update = TV_TRY(conn.prepare_cached("UPDATE mcp_pending SET status = ?2, resolved_at = ?3 WHERE id = ?1"));
  update.bind_all(id, decision == Decision::Approve ? "approved" : "rejected", runtime::clock().unix_seconds());
  TV_TRY(update.run());
  return {};
}

Result<Json> mcp_pending_list(store::Store& store, std::optional<std::string> status) {
  auto guard = TV_TRY(store::store_lock(store));
  // An absent status binds as NULL and lists every state; otherwise only exact matches return.
  // Highest ids come first, and rows past 200 are left out.
  auto st = TV_TRY(guard.conn().prepare_cached(
      "SELECT id, created_at, kind, payload, status, resolved_at FROM mcp_pending "
      "WHERE ?1 IS NULL OR status = ?1 ORDER BY id DESC LIMIT 200"));
  st.bind_all(status);
  Json rows = Json::array();
  while (TV_TRY(st.step())) rows.push_back(TV_TRY(mcp_pending_row(st)));
  return rows;
}

Status mcp_pending_approve(store::Store& store, std::int64_t id) { return decide(store, id, Decision::Approve); }
Status mcp_pending_reject(store::Store& store, std::int64_t id) { return decide(store, id, Decision::Reject); }

}  // namespace torvelle::mcp::server
