// Changing an existing account's settings: the front end sends only what it changes, as an
// AccountPatch; account_update checks and normalises each value in a fixed order and writes all
// of them in one transaction, re-files mail waiting for AI triage when automatic analysis is no
// longer on, recomputes reply clocks when the first-reply times changed, and wakes the scheduler
// when the interval changed. The server settings are not changed here. The column written for a
// key is always one of the fixed names checked in account_column_set, never the caller's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "tickets/sla/sla_times.h"

namespace torvelle {
struct App;
struct SyncState;
}  // namespace torvelle
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::api {

struct AccountPatch {
  std::optional<std::string> name;
  std::optional<std::string> signature;
  std::optional<std::string> instructions;
  std::optional<std::vector<std::string>> categories;
  std::optional<sla::SlaTimes> sla;
  std::optional<bool> ai_enabled;
  std::optional<std::string> ai_model;
  std::optional<bool> save_sent;
  std::optional<std::int64_t> sync_days;
  std::optional<std::int64_t> ticket_days;
  std::optional<std::string> ai_mode;
  std::optional<bool> ai_skip_read_elsewhere;
  std::optional<std::string> ai_apply;
  std::optional<std::string> on_close;
  std::optional<std::optional<std::int64_t>> on_close_folder_id;  // inner none: clear
  std::optional<bool> keep_local_copy;
  std::optional<std::string> delete_mode;
  std::optional<bool> auto_history;
  std::optional<bool> history_note_seen;
  std::optional<bool> include_sent;
  std::optional<std::int64_t> followup_days;
  std::optional<bool> followup_workdays;
  std::optional<std::int64_t> sync_interval;
};

// Missing or null keep a setting, except onCloseFolderId, where null clears it. A wrong JSON
// type fails the whole patch.
Result<AccountPatch> account_patch_from_json(const Json& object);

// Sets one column; `column` must be one of the patch's fixed column names, anything else is
// refused without touching the database.
using ColumnValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
Status account_column_set(store::Connection& conn, std::int64_t account_id, std::string_view column,
                          const ColumnValue& value);
// "unknown value for {what}: {value}" unless `value` is one of `allowed`.
Status allowed_value_check(std::string_view value, std::initializer_list<std::string_view> allowed,
                           std::string_view key);
// The folder's account, none without such a folder.
Result<std::optional<std::int64_t>> folder_account_get(store::Connection& conn, std::int64_t folder_id);

// The patch applied in one transaction on an open connection (no lock taken here); gives
// whether the sync interval was in the patch.
Result<bool> account_patch_apply(store::Connection& conn, std::int64_t account_id, const AccountPatch& patch);

Status account_update(App& app, store::Store& store, std::int64_t id, AccountPatch patch);

}  // namespace torvelle::api
