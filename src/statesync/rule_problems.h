// Synced mail rules this computer refused, kept per account for the diagnostics, and the short
// descriptions the reports name rules by. The readers and writers are pure; count_linked_rules
// runs on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

// Kept at most 30 days, 20 per account, one per key.
inline constexpr std::int64_t kRuleProblemMaxAge = 2592000;
inline constexpr std::size_t kRuleProblemsMax = 20;

Json rule_problems_json(const std::vector<RuleProblem>& problems);
std::string rule_problem_to_json(const std::vector<RuleProblem>& problems);
// One problem read from its object; a missing or ill-typed member is an error.
Result<RuleProblem> rule_problem_read(const Json& value);
Result<std::vector<RuleProblem>> rule_problems_from_json(std::string_view text);

// "fragment tematu: faktura"; the names are Polish in every interface language.
std::string rule_condition_describe(std::string_view field, std::string_view pattern);

// Synced mail rules of the account that have a local rule.
Result<std::int64_t> count_linked_rules(store::Connection& conn, std::int64_t account_id);

}  // namespace torvelle::statesync
