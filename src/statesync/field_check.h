// What other computers may send: whether an incoming field value fits its kind and field (the
// same checks the program's editors run), and the one canonical form every value is kept in.
// Pure; any thread, no database.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/working_time.h"

namespace torvelle::statesync {

// True when the value is acceptable; a kind or field without a rule is refused.
bool sync_field_check(std::string_view kind, std::string_view field, const Json& value);

// The account's reply-time settings from a synced value (object or array form).
Result<tickets::Settings> sla_settings_read(const Json& value);

// The canonical form of a field value; never fails, and a canonical value stays as it is.
Json sync_value_normalize(std::string_view kind, std::string_view field, const Json& value);
// A ticket rule's conditions and actions in their checked form (empty when unreadable or refused).
Json ticket_rule_condition_parse(const Json& value);
Json ticket_rule_action_parse(const Json& value);

}  // namespace torvelle::statesync
