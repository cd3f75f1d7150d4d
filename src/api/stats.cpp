/*
 * Counts tickets and accounts with SQL and adds two facts from outside the database: whether a
 * sync runs and whether the credential store is persistent. The command fills in the latter after
 * stats_counts_load returns.
 */
#include "api/stats.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/credential_store.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_state.h"

namespace torvelle::api {

Result<StatsCounts> stats_counts_load(store::Connection& conn, bool syncing) {
  StatsCounts out;
  out.syncing = syncing;
  const auto by_priority = TV_TRY((store::query_all<std::tuple<std::int64_t, std::int64_t>>(
      conn,
      "SELECT priority, count(*) FROM tickets WHERE status != 'closed' AND (snoozed_until IS NULL OR "
      "snoozed_until <= ?1) GROUP BY priority",
      runtime::clock().unix_seconds())));
  // Adds rather than assigns because several priorities can share a slot: groups 5 and 7 both land
  // in open[5], and -1 joins 0 in open[0].
  for (const auto& [priority, n] : by_priority) out.open[static_cast<std::size_t>(std::clamp<std::int64_t>(priority, 0, 5))] += n;
  // A NULL due or reply_due never compares as earlier, so a ticket counts when at least one date
  // is set and past, and once when both are.
  out.overdue = TV_TRY(store::query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM tickets WHERE status != 'closed' AND (snoozed_until IS NULL OR snoozed_until <= ?1) "
      "AND (due < ?1 OR reply_due < ?1)",
      runtime::clock().unix_seconds()));
  out.accounts = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT count(*) FROM accounts"));
  return out;
}

Json to_json(const StatsCounts& s) {
  Json out = Json::object();
  out["open"] = s.open;
  out["overdue"] = s.overdue;
  out["accounts"] = s.accounts;
  out["syncing"] = s.syncing;
  out["secretsInMemory"] = s.secrets_in_memory;
  return out;
}

Result<StatsCounts> stats(store::Store& store, SyncState& sync) {
  auto g = TV_TRY(store::store_lock(store));
  StatsCounts out = TV_TRY(stats_counts_load(g.conn(), sync::sync_is_running(sync)));
  out.secrets_in_memory = !platform::credential_store().persistent();
  return out;
}

}  // namespace torvelle::api
