// The four automatic-reply commands: vacation_get, vacation_set, vacation_off and
// vacation_active, with vacation_apply, the normalise-validate-store-sync body that saving and
// switching off share. Each holds the Store lock only around its database steps, never across
// the credential-store lookup or the server synchronisation. Any thread (spawned commands).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "invites/vacation_settings.h"
#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Store;
class Connection;
}  // namespace torvelle::store

namespace torvelle::invites {

struct VacationListEntry {
  std::int64_t account_id = 0;
  std::string email;
  std::string mode;
  std::string start;
  std::string end;
  bool active_now = false;
};
Json to_json(const VacationListEntry& entry);

// The accounts whose reply is on and whose end date has not passed, by account id.
Result<std::vector<VacationListEntry>> vacation_list_enabled(store::Connection& conn, const Day& today);

// Normalises and validates the settings, stores them and runs the forced server sync.
Result<VacationView> vacation_apply(store::Store& store, std::int64_t account_id, std::string_view password,
                                    const Settings& settings);

Result<VacationView> vacation_get(store::Store& store, std::int64_t account_id);
// Emits "vacation-changed" on success.
Result<VacationView> vacation_set(store::Store& store, std::int64_t account_id, Settings settings);
// One account, or every account that has the reply on; emits "vacation-changed" in any case.
Status vacation_off(store::Store& store, std::optional<std::int64_t> account_id);
// The entries of vacation_list_enabled as a JSON list.
Result<Json> vacation_active(store::Store& store);

}  // namespace torvelle::invites
