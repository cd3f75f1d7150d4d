// The front end's ticket rule commands: list, create, update, switch, delete and reorder rules;
// preview a rule on the open tickets, apply it to chosen ones, read and clear the reply template
// a rule suggested, and the editor's picker values. Arguments are read before the Store lock is
// taken; the events go out after it is released, on success only. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/ticket_rules.h"

namespace torvelle {
class App;
}
namespace torvelle::store {
class Store;
}

namespace torvelle::tickets {

inline constexpr std::string_view kTicketRulesChanged = "ticket-rules-changed";

Result<Json> ticket_rules_list(store::Store& store);
Result<Json> ticket_rule_create(store::Store& store, RuleInput rule);
Result<Json> ticket_rule_update(store::Store& store, std::int64_t id, RuleInput rule);
Result<Json> ticket_rule_set_enabled(store::Store& store, std::int64_t id, bool enabled);
Status ticket_rule_delete(store::Store& store, std::int64_t id);
Status ticket_rules_reorder(store::Store& store, std::vector<std::int64_t> ids);

Result<Json> ticket_rule_preview(store::Store& store, std::int64_t id);
Result<std::int64_t> ticket_rule_apply(App& app, store::Store& store, std::int64_t id,
                                       std::vector<std::int64_t> ticket_ids);
Result<Json> ticket_rule_suggestion(store::Store& store, std::int64_t ticket_id);
Status ticket_rule_suggestion_clear(App& app, store::Store& store, std::int64_t ticket_id);
Result<Json> ticket_rules_options(store::Store& store);

}  // namespace torvelle::tickets
