/*
 * Turns refused-rule records into JSON and back, puts a rule condition into Polish words, and
 * counts an account's linked rules. The stored list and the diagnostics in status.cpp both go
 * through rule_problems_json and rule_problem_read, so a member renamed in one must be renamed in
 * the other, and text already stored under the old name stops being readable.
 */
#include "statesync/rule_problems.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"

namespace torvelle::statesync {

Json rule_problems_json(const std::vector<RuleProblem>& problems) {
  Json out = Json::array();
  for (const auto& p : problems) {
    Json o = Json::object();
    o["key"] = p.key;
    o["rule"] = p.rule;
    o["reason"] = p.reason;
    o["at"] = p.at;
    out.push_back(std::move(o));
  }
  return out;
}

std::string rule_problem_to_json(const std::vector<RuleProblem>& problems) {
  return json_compact(rule_problems_json(problems));
}

Result<RuleProblem> rule_problem_read(const Json& value) {
  if (!value.is_object()) return AppError::msg("invalid rule problem");
  RuleProblem p;
  p.key = TV_TRY(json_get_string(value, "key"));
  p.rule = TV_TRY(json_get_string(value, "rule"));
  p.reason = TV_TRY(json_get_string(value, "reason"));
  p.at = TV_TRY(json_get_i64(value, "at"));
  return p;
}

Result<std::vector<RuleProblem>> rule_problems_from_json(std::string_view text) {
  const Json v = TV_TRY(json_parse_strict(text));
  if (!v.is_array()) return AppError::msg("invalid rule problem list");
  std::vector<RuleProblem> out;
  // One unreadable item fails the whole list; rules_sync_diagnostics then goes on with an empty
  // one.
  for (const auto& item : v) out.push_back(TV_TRY(rule_problem_read(item)));
  return out;
}

std::string rule_condition_describe(std::string_view field, std::string_view pattern) {
  // A mailing-list condition is named without its pattern.
  if (field == "list") return "lista mailingowa";
  // Stays in place for a field not tested below, so field "x" with pattern "y" gives "reguła: y".
  std::string_view name = "reguła";
  if (field == "from") name = "adres nadawcy";
  if (field == "name") name = "nazwa nadawcy";
  if (field == "domain") name = "domena nadawcy";
  if (field == "subject") name = "fragment tematu";
  if (field == "to") name = "adresat";
  std::string out(name);
  out += ": ";
  out += pattern;
  return out;
}

Result<std::int64_t> count_linked_rules(store::Connection& conn, std::int64_t account_id) {
  return store::query_one<std::int64_t>(conn,
                                        "SELECT count(*) FROM sync_entities WHERE account_id = ?1 AND kind = 'r' AND "
                                        "alias_of IS NULL AND local_id IS NOT NULL",
                                        account_id);
}

}  // namespace torvelle::statesync
