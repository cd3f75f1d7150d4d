// An account's state-sync settings as the settings page shows them (the status record), the
// diagnostics the last merge left, the hint about other computers' data, and the commands that
// show and change them. The builders run on a connection the caller holds under the Store lock;
// the commands take the lock themselves and raise the sync-now signal and "mail-changed" only
// after releasing it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Store;
}

namespace torvelle::statesync {

inline constexpr std::array<std::int64_t, 4> kFolderLimits = {52428800, 104857600, 524288000, 1073741824};
inline constexpr std::int64_t kDefaultFolderLimit = 104857600;

struct WaitingFolder {
  std::string path;
  std::int64_t count = 0;
  std::string state;
};
struct IncompleteRule {
  std::string key;
  std::string rule;
  std::vector<std::string> missing;
};
struct Diagnostics {
  std::int64_t at = 0;
  std::int64_t waiting = 0;
  std::int64_t dismissed = 0;
  std::vector<WaitingFolder> waiting_folders;
  std::vector<Failure> failures;
  std::int64_t rules_synced = 0;
  std::vector<IncompleteRule> rules_incomplete;
  std::vector<RuleProblem> rules_rejected;
};

struct SyncHint {
  std::int64_t account_id = 0;
  bool tickets = false;
  bool vip = false;
  bool rules = false;
  bool knowledge = false;
  std::optional<std::string> host;
  std::optional<std::int64_t> at;
  std::int64_t devices = 0;
  bool dismissed = false;
};

struct StateSyncStatus {
  std::int64_t account_id = 0;
  bool enabled = false;
  std::int64_t limit_bytes = kDefaultFolderLimit;
  std::optional<std::string> folder;
  std::optional<std::int64_t> entries;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::int64_t> last_sync;
  std::optional<std::string> last_error;
  std::optional<std::string> warning;
  std::int64_t pending_changes = 0;
  bool sync_vip = true;
  bool sync_tickets = false;
  bool sync_rules = false;
  std::int64_t rules_linked = 0;
  std::int64_t ticket_rules_linked = 0;
  bool sync_knowledge = false;
  std::int64_t knowledge_linked = 0;
  std::int64_t templates_linked = 0;
  std::int64_t folder_hints_linked = 0;
  std::vector<std::string> folder_hints_waiting;
  std::int64_t tickets_linked = 0;
  std::int64_t tickets_from_others = 0;
  std::optional<Diagnostics> diagnostics;
  std::optional<SyncHint> found;
};

// The account's row, made with the default limit when the account exists and has none.
Status sync_account_ensure(store::Connection& conn, std::int64_t account_id);
// The categories this computer syncs for the account (0 while sync is off or without a row).
Result<std::uint8_t> sync_options_get(store::Connection& conn, std::int64_t account_id);

// The stored diagnostics text, or a reading error (duplicate keys, a missing required key).
Result<Diagnostics> diagnostics_from_json(std::string_view text);
Json diagnostics_to_json(const Diagnostics& d);
Json sync_hint_to_json(const SyncHint& h);

Result<std::optional<SyncHint>> sync_hint_read(store::Connection& conn, std::int64_t account_id);
Result<StateSyncStatus> statesync_status_build(store::Connection& conn, std::int64_t account_id);
Json statesync_status_to_json(const StateSyncStatus& s);

// The category switches (each optional); sync is on while one of the three is. A category turned
// on reads the folder again and sends a full snapshot.
Status sync_categories_set(store::Connection& conn, std::int64_t account_id, std::optional<bool> tickets,
                           std::optional<bool> rules, std::optional<bool> knowledge);
Status sync_vip_set(store::Connection& conn, std::int64_t account_id, bool on);

// Commands.
Result<Json> statesync_status(store::Store& store, std::int64_t account_id);
Result<Json> statesync_configure(App& app, store::Store& store, SyncState& sync, std::int64_t account_id,
                                 std::optional<bool> enabled, std::optional<std::int64_t> limit_bytes,
                                 std::optional<bool> sync_vip, std::optional<bool> sync_tickets,
                                 std::optional<bool> sync_rules, std::optional<bool> sync_knowledge);
Result<Json> statesync_enable_found(App& app, store::Store& store, SyncState& sync, std::int64_t account_id);
Status statesync_hint_dismiss(App& app, store::Store& store, std::int64_t account_id);
Result<Json> statesync_hints(store::Store& store);

}  // namespace torvelle::statesync
