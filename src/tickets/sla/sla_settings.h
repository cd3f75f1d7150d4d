// An account's reply-time settings as commands, tools and state sync exchange them: the strict
// JSON readers (an object naming every key once, or an array in field order; booleans, integer
// maps and integer hours of the right JSON type; ranges are left to sla_settings_validate), the
// two writers (field order as text for the commands, sorted keys as a value for tools and state
// sync), the save of the six columns, the recompute of every reply clock of an account, and the
// two commands. The commands validate, save and recompute in one transaction under the Store
// lock, and announce after releasing it.
// Database functions run on a connection the caller holds under the Store lock; the readers and
// writers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/working_time.h"

namespace torvelle {
struct App;
}
namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::sla {

using tickets::Hours;
using tickets::Settings;

// {"days":[..],"from":..,"to":..} or [days, from, to]; days integers 0..255, from and to integers.
Result<Hours> work_hours_from_json(const Json& value);
// The six keys "on", "first", "next", "workHours", "hours", "notify" (others ignored), or an
// array of exactly six values in that order.
Result<Settings> sla_settings_from_json(const Json& value);

// {"days":[1,2,3,4,5],"from":480,"to":960}: the stored text of a working week.
std::string work_hours_to_json(const Hours& hours);
// {"0":960,"1":240}: the stored text of a minutes map, keys ascending.
std::string sla_times_to_json(const tickets::SlaTimes& times);
// Keys ordered by name (tools, state sync).
Json sla_settings_to_json(const Settings& settings);
// Keys in field order, compact (the commands' results).
std::string sla_settings_to_json_text(const Settings& settings);
// The same object as a value, for answers.
Json sla_settings_to_json_fields(const Settings& settings);

// Writes the six columns; `changed_at` stamps sla_at when given, else sla_at keeps its value.
// Gives the number of rows changed (0 for a missing account).
Result<int> sla_settings_save(store::Connection& conn, std::int64_t account_id, const Settings& settings,
                              std::optional<std::int64_t> changed_at);

// Recomputes the reply clock of every ticket of the account that is not closed or still has a
// running clock, in the order the database gives them; the first failure stops and is returned.
Status sla_recompute_account(store::Connection& conn, std::int64_t account_id);

// Commands.
Result<Json> sla_settings_get(store::Store& store, std::int64_t account_id);
Result<Json> sla_settings_set(App& app, store::Store& store, std::int64_t account_id, Settings settings);

}  // namespace torvelle::sla
