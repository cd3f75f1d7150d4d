// The header's live numbers: open tickets by priority, overdue tickets, the number of accounts,
// whether a sync runs and whether secrets live only as long as the process (no keychain answered
// at start, so passwords, API keys and the MCP token are gone after a restart). stats_counts_load counts on a connection the caller holds under the Store
// lock (shared with the tools); the stats command takes the lock once, so the numbers come from
// one state of the database.
#pragma once

#include <array>
#include <cstdint>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct SyncState;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::api {

struct StatsCounts {
  std::array<std::int64_t, 6> open{};  // not closed, not snoozed, by priority clamped to 0..5
  std::int64_t overdue = 0;            // of those, due or reply_due before now
  std::int64_t accounts = 0;
  bool syncing = false;
  bool secrets_in_memory = false;  // set by the stats command, not by the counts
};

Result<StatsCounts> stats_counts_load(store::Connection& conn, bool syncing);
// {"open": [six], "overdue", "accounts", "syncing", "secretsInMemory"}
Json to_json(const StatsCounts& s);

Result<StatsCounts> stats(store::Store& store, SyncState& sync);

}  // namespace torvelle::api
