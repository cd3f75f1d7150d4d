// The agent tools for an account's triage settings and its mail rules: get_account_rules and
// set_account_rules (instructions, allowed ticket categories, first-reply deadlines), add_rule,
// update_rule, remove_rule and apply_rule; with the pieces they share: a rule as tool output
// (its categories by name), the update_rule argument reader and the shape of an on-demand run.
// Bodies of tool_dispatch. Rule categories are named, never numbered: a name that exists in
// another letter case links that category; the others are created in the same transaction as the
// rule, so a refused rule leaves no category behind. apply_rule holds no lock of its own: the run
// takes the Store lock for each database step and never across a server command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mail/mail_rules.h"
#include "sync/rule_moves.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::mcp::tools {

class ToolHost;

// The names of the categories with these ids (ids without a row skipped), sorted by their
// lower-case form; names equal in lower case keep the order of their ids.
Result<std::vector<std::string>> mail_category_name_get(store::Connection& conn, const std::vector<std::int64_t>& ids);
// A rule in snake_case (its `set_categories` still category ids).
Json mail_rule_tool_json(const mail::MailRule& rule);
// The rule object with `set_categories` turned from ids into the category names.
Result<Json> rule_category_names_put(store::Connection& conn, Json rule);
// The get_account_rules answer for one account.
Result<Json> account_rules_view(store::Connection& conn, std::int64_t account_id);

// update_rule's arguments against the stored rule: the patch (categories left to the caller)
// and, when a category argument was given, the rule's complete new list of category names:
// later repeats in other letter case dropped, sorted by lower-case form, ties by the names.
struct RuleUpdateRequest {
  std::int64_t rule_id = 0;
  mail::RulePatch patch;
  std::optional<std::vector<std::string>> categories;
};
// Reads only. Failures are English tool texts.
Result<RuleUpdateRequest> rule_update_args_parse(store::Connection& conn, const Json& args);

// The counts of an on-demand run and `moved_to`, keyed by the folder names exactly as the run
// gives them (folder names are data, not keys to convert).
Json rule_apply_outcome_json(const sync::RuleMoveReport& report);

Result<Json> get_account_rules_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> set_account_rules_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> add_rule_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> update_rule_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> remove_rule_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> apply_rule_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
