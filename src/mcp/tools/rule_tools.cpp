/*
 * Answers the tool calls that show, change, run and remove the rules of a mail account, together
 * with the account's instructions, category list and response minutes. The tools that work on the
 * database themselves hold the host's Store lock until they return, while the one that runs a rule
 * gives it back first. Adding or updating checks the arguments before a transaction opens, turns
 * category names into ids inside it, and builds the answer after the commit. On the way out a rule
 * passes through the opposite step, its category ids replaced by names.
 */
#include "mcp/tools/rule_tools.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_tools/tool_args.h"
#include "agent_tools/tool_json.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/category_tools.h"
#include "mail/mail_rule_tools.h"
#include "mcp/tools/dispatch.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/block_on_sync.h"
#include "tickets/sla/sla_settings.h"
#include "tickets/working_time.h"

namespace torvelle::mcp::tools {

// The agent-tool kit (argument readers, errors, JSON forms) is the tools' own vocabulary.
using namespace agent_tools;

namespace {

// 365 days of 24 hours of 60 minutes. The unsigned comparison and the error text in sla_arg spell
// the same number out, so the three change together.
constexpr std::int64_t kSlaMinutesMax = 525600;

// The match is exact and case-sensitive, so "From" is refused. The error text in rule_field_arg
// repeats this list and has to follow any change to it.
bool rule_field_known(std::string_view field) {
  return field == "from" || field == "domain" || field == "subject" || field == "to" || field == "name" ||
         field == "list";
}

// An absent field passes through as an empty optional, and the caller decides what that means:
// add_rule_tool refuses it, while an update leaves the rule's field unset in the patch.
Result<std::optional<std::string>> rule_field_arg(const Json& args) {
  auto field = TV_TRY(tool_arg_str(args, "field", 20));
  if (field && !rule_field_known(*field)) {
    return tool_error_text("field must be one of from, domain, subject, to, name, list");
  }
  return field;
}

// A stored JSON text as a value, or `fallback` when it does not parse.
Json stored_json_or(std::string_view text, Json fallback) {
  auto parsed = json_parse_strict(text);
  return parsed.ok() ? std::move(parsed).value() : std::move(fallback);
}

// `sla`: absent or null none; an object of "0".."5" to whole minutes 1..525600, kept as the
// compact text with the keys in order.
Result<std::optional<std::string>> sla_arg(const Json& args) {
  const Json* v = json_find(args, "sla");
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_object()) return tool_error_text("sla must be an object");
  Json out = Json::object();
  for (const auto& [key, value] : v->items()) {
    const bool key_ok = key.size() == 1 && key[0] >= '0' && key[0] <= '5';
    // The order of the tests matters: the type test comes first because get on a string or object
    // would throw, and an unsigned value is bounded as uint64 before it is read as int64, so one
    // beyond the signed range is never converted. 1.5 and 0 are both refused.
    const bool value_ok = (value.is_number_integer() || value.is_number_unsigned()) &&
                          !(value.is_number_unsigned() && value.get<std::uint64_t>() > 525600U) &&
                          value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= kSlaMinutesMax;
    if (!key_ok || !value_ok) {
      return tool_error_text("sla keys must be \"0\"..\"5\" and values whole minutes between 1 and 525600");
    }
    out[key] = value.get<std::int64_t>();
  }
  // Sorting makes the stored text independent of the order the caller used: {"3":240,"0":60} is
  // kept as {"0":60,"3":240}. An empty object yields "{}", which is a value to store, unlike the
  // empty optional for an absent argument.
  return std::optional<std::string>(json_compact(json_sorted_keys(std::move(out))));
}

// The names of a category list after the merge of update_rule: later repeats in other letter
// case dropped, then ordered by the lower-case form and, where two forms are equal, by bytes.
std::vector<std::string> category_names_merge(const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& raw : names) {
    std::string name(unicode::trim(raw));
    if (name.empty()) continue;
    std::string key = unicode::to_lower(name);
    if (std::any_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.first == key; })) continue;
    keyed.emplace_back(std::move(key), std::move(name));
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [_, name] : keyed) out.push_back(std::move(name));
  return out;
}

// Created-category report and the ids of the names, inside the caller's transaction.
struct CategoryIds {
  std::vector<std::string> created;
  std::vector<std::int64_t> ids;
};
Result<CategoryIds> category_ids_ensure(store::Connection& conn, const std::vector<std::string>& names) {
  CategoryIds out;
  // Asked before the ensure call, since this result is what the answer later reports as created;
  // once the names have been ensured, the question would come too late.
  out.created = TV_TRY(mail_categories::mail_categories_missing(conn, names));
  out.ids = TV_TRY(mail_categories::mail_categories_ensure(conn, names));
  return out;
}

// Runs after the caller's commit, so an error while reading the names back does not undo the
// change. created_categories appears in the answer only when there is something to report.
Result<Json> rule_answer(store::Connection& conn, const mail::MailRule& rule, const std::vector<std::string>& created,
                         Json answer) {
  answer["rule"] = TV_TRY(rule_category_names_put(conn, mail_rule_tool_json(rule)));
  if (!created.empty()) answer["created_categories"] = created;
  return answer;
}

}  // namespace

// Looks up each id with its own query and skips an id that has no row, so the result can be
// shorter than the input. Sorting by lower-case form gives the same reading order whatever order
// the ids are stored in.
Result<std::vector<std::string>> mail_category_name_get(store::Connection& conn, const std::vector<std::int64_t>& ids) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (auto id : ids) {
    auto name = TV_TRY(store::query_optional<std::string>(conn, "SELECT name FROM mail_categories WHERE id = ?1", id));
    if (name) keyed.emplace_back(unicode::to_lower(*name), std::move(*name));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [_, name] : keyed) out.push_back(std::move(name));
  return out;
}

Json mail_rule_tool_json(const mail::MailRule& rule) { return tool_json_snake_case(mail::mail_rule_json(rule)); }

// Overwrites set_categories, ids on entry, with the matching names. When the key is missing or is
// not an array the id list stays empty, and the rule still leaves with an empty set_categories
// array.
Result<Json> rule_category_names_put(store::Connection& conn, Json rule) {
  std::vector<std::int64_t> ids;
  if (const Json* set = json_find(rule, "set_categories"); set != nullptr && set->is_array()) ids = json_id_list(*set);
  auto names = mail_category_name_get(conn, ids);
  if (!names.ok()) return tool_error_display(names.error());
  rule["set_categories"] = std::move(names).value();
  return rule;
}

// Takes no lock of its own, so the caller must hold the Store lock. The account is checked first,
// which gives an unknown id its own error before the row is read.
Result<Json> account_rules_view(store::Connection& conn, std::int64_t account_id) {
  TV_TRY(account_exists_check(conn, account_id));
  auto row = store::query_one<std::tuple<std::string, std::string, std::string>>(
      conn, "SELECT instructions, categories, sla FROM accounts WHERE id = ?1", account_id);
  if (!row.ok()) return tool_db_error(row.error());
  const auto& [instructions, categories, sla] = *row;
  Json out = Json::object();
  out["account_id"] = account_id;
  out["instructions"] = instructions;
  // A stored text that does not parse shows as an empty list or object here, so one damaged column
  // does not keep the caller from seeing the rest.
  out["categories"] = stored_json_or(categories, Json::array());
  out["response_minutes_by_priority"] = stored_json_or(sla, Json::object());
  auto settings = tickets::sla_settings_load(conn, account_id);
  if (!settings.ok()) return tool_error_display(settings.error());
  out["reply_deadlines"] = tool_json_snake_case(sla::sla_settings_to_json(*settings));
  auto rules = mail::mail_rules_list_load(conn, account_id);
  if (!rules.ok()) return tool_error_display(rules.error());
  Json list = Json::array();
  for (const auto& rule : *rules) list.push_back(TV_TRY(rule_category_names_put(conn, mail_rule_tool_json(rule))));
  out["rules"] = std::move(list);
  return out;
}

// Only reads the database: category names stay names in the request, and update_rule_tool turns
// them into ids within its transaction. What the caller leaves out stays unset in the patch, which
// is how it differs from a request to clear something.
Result<RuleUpdateRequest> rule_update_args_parse(store::Connection& conn, const Json& args) {
  RuleUpdateRequest out;
  const auto id = TV_TRY(tool_arg_int(args, "rule_id"));
  if (!id) return tool_error_text("rule_id is required");
  out.rule_id = *id;
  auto rule = mail::mail_rule_get(conn, *id);
  if (!rule.ok()) return tool_error_text("no rule with id " + std::to_string(*id));

  out.patch.field = TV_TRY(rule_field_arg(args));

  if (const Json* p = json_find(args, "priority")) {
    if (p->is_null()) {
      // Two levels of optional: the outer one says that priority was given, the inner one holds
      // the value. emplace(std::nullopt) sets the outer with an empty inner, meaning clear;
      // assigning std::nullopt would empty the outer and read as no change.
      out.patch.priority.emplace(std::nullopt);
    } else {
      auto value = tool_arg_int(args, "priority");
      if (!value.ok()) return tool_error_text("priority must be an integer or null");
      // The first star opens the Result, the second the optional, which relies on the key being
      // present and not null, as tested above.
      if (**value < 0 || **value > 5) return tool_error_text("priority must be 0..5 or null");
      out.patch.priority.emplace(**value);
    }
  }

  if (const Json* s = json_find(args, "source_folder_ids"); s != nullptr && !s->is_null()) {
    if (s->is_array() && s->empty()) {
      // An empty array becomes a present but empty list, which differs from an absent or null
      // argument, where sources stays unset.
      out.patch.sources.emplace();
    } else {
      out.patch.sources = TV_TRY(tool_arg_id_list(args, "source_folder_ids"));
    }
  }

  std::optional<std::vector<std::string>> set;
  if (const Json* s = json_find(args, "set_categories"); s != nullptr && !s->is_null()) {
    set = (s->is_array() && s->empty()) ? std::vector<std::string>{}
                                         : TV_TRY(mail_categories::tool_arg_category_names(args, "set_categories"));
  }
  const auto add = TV_TRY(mail_categories::tool_arg_category_names(args, "add_categories"));
  const auto remove = TV_TRY(mail_categories::tool_arg_category_names(args, "remove_categories"));
  // With no set_categories the rule's current names are the starting point, otherwise the given
  // list is. Current "Billing", "Work" with add "work", "Urgent" and remove "Billing" ends as
  // "Urgent", "Work". Removal follows the additions, so a name in both lists is taken out.
  if (set || !add.empty() || !remove.empty()) {
    std::vector<std::string> names;
    if (set) {
      names = *set;
    } else {
      auto current = mail_category_name_get(conn, rule->categories);
      if (!current.ok()) return tool_error_display(current.error());
      names = std::move(current).value();
    }
    names.insert(names.end(), add.begin(), add.end());
    names = category_names_merge(mail::category_names_remove(std::move(names), remove));
    // Counted after the merge, so repeats in other letter case do not use up the limit.
    if (names.size() > mail::kMaxRuleCategories) {
      return tool_error_text("a rule can assign at most " + std::to_string(mail::kMaxRuleCategories) +
                             " mail categories");
    }
    // Set even when the merged list is empty, which is how a rule loses all its categories; left
    // unset, the categories are not touched.
    out.categories = std::move(names);
  }

  out.patch.pattern = TV_TRY(tool_arg_str(args, "pattern", 200));
  const auto move = TV_TRY(mail::move_target_arg_read(args));
  // Same two-level form as priority: Clear sets an empty target, Set a folder id, and any other
  // kind leaves move_to unset.
  if (move.kind == mail::MoveTarget::Kind::Clear) out.patch.move_to.emplace(std::nullopt);
  if (move.kind == mail::MoveTarget::Kind::Set) out.patch.move_to.emplace(move.folder_id);
  out.patch.create_ticket = TV_TRY(tool_arg_bool(args, "create_ticket"));
  return out;
}

// moved_to becomes an object from name to count, empty when nothing was moved.
Json rule_apply_outcome_json(const sync::RuleMoveReport& report) {
  Json out = Json::object();
  out["failed"] = report.failed;
  out["flagged"] = report.flagged;
  out["matched"] = report.matched;
  out["moved"] = report.moved;
  Json to = Json::object();
  for (const auto& [name, count] : report.moved_to) to[name] = count;
  out["moved_to"] = std::move(to);
  out["prioritized"] = report.prioritized;
  return out;
}

Result<Json> get_account_rules_tool(ToolHost& host, store::Store&, const Json& args) {
  const auto id = TV_TRY(tool_arg_int(args, "account_id"));
  if (!id) return tool_error_text("account_id is required");
  auto guard = TV_TRY(host.store_lock());
  return account_rules_view(guard.conn(), *id);
}

// Only the arguments given are written, each to its own column; with none given the call commits
// nothing new and simply returns the current view.
Result<Json> set_account_rules_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto id = TV_TRY(tool_arg_int(args, "account_id"));
  if (!id) return tool_error_text("account_id is required");
  const auto instructions = TV_TRY(tool_arg_str(args, "instructions", 20000));
  const auto categories = TV_TRY(tool_arg_str_list(args, "categories", 30, 60));
  const auto sla_text = TV_TRY(sla_arg(args));
  TV_TRY(account_exists_check(conn, *id));

  // Immediate takes SQLite's write lock at the start, so a competing writer shows up here and not
  // halfway through the updates.
  auto tx = store::begin_transaction(conn, store::TransactionKind::Immediate);
  if (!tx.ok()) return tool_db_error(tx.error());
  // The updates and the commit share one function whose error returns all come before the commit
  // succeeds, so the columns change together or not at all.
  auto write = [&]() -> Status {
    if (instructions) {
      auto r = store::execute(conn, "UPDATE accounts SET instructions = ?2 WHERE id = ?1", *id, *instructions);
      if (!r.ok()) return tool_db_error(r.error());
    }
    if (categories) {
      auto r = store::execute(conn, "UPDATE accounts SET categories = ?2 WHERE id = ?1", *id,
                              json_compact(Json(*categories)));
      if (!r.ok()) return tool_db_error(r.error());
    }
    if (sla_text) {
      auto r = store::execute(conn, "UPDATE accounts SET sla = ?2, sla_at = ?3 WHERE id = ?1", *id, *sla_text,
                              runtime::clock().unix_seconds());
      if (!r.ok()) return tool_db_error(r.error());
      // Inside the same transaction as the new minutes, so a failed recompute keeps them from
      // being committed too.
      auto recompute = sla::sla_recompute_account(conn, *id);
      if (!recompute.ok()) return tool_error_display(recompute.error());
    }
    auto done = tx->commit();
    if (!done.ok()) return tool_db_error(done.error());
    return {};
  };
  TV_TRY(write());
  return account_rules_view(conn, *id);
}

Result<Json> add_rule_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  const auto account = TV_TRY(tool_arg_int(args, "account_id"));
  if (!account) return tool_error_text("account_id is required");
  const auto field = TV_TRY(rule_field_arg(args));
  if (!field) return tool_error_text("field is required");
  const auto priority = TV_TRY(tool_arg_int(args, "priority"));
  if (priority && (*priority < 0 || *priority > 5)) return tool_error_text("priority must be between 0 and 5");
  const auto move_to = TV_TRY(tool_arg_int(args, "move_to_folder_id"));
  std::vector<std::int64_t> sources;
  if (const Json* s = json_find(args, "source_folder_ids"); s != nullptr && !s->is_null()) {
    sources = TV_TRY(tool_arg_id_list(args, "source_folder_ids"));
  }
  const bool create_ticket = TV_TRY(tool_arg_flag(args, "create_ticket"));
  const auto names = TV_TRY(mail_categories::tool_arg_category_names(args, "set_categories"));
  // Tests whether a priority was given, not its value: priority 0 counts as an action, while
  // create_ticket false does not.
  if (!priority && !move_to && !create_ticket && names.empty()) {
    return tool_error_text("give priority, move_to_folder_id, create_ticket or set_categories");
  }
  const auto pattern = TV_TRY(tool_arg_str(args, "pattern", 200));
  TV_TRY(account_exists_check(conn, *account));

  auto tx = store::begin_transaction(conn);
  if (!tx.ok()) return tool_db_error(tx.error());
  // Made within the rule's transaction, so categories created for a rule that then fails to insert
  // are not committed.
  const CategoryIds categories = TV_TRY(category_ids_ensure(conn, names));
  const mail::RuleTargets targets{move_to, sources, create_ticket};
  const mail::RuleMarks marks{false, std::nullopt, categories.ids};
  auto rule = mail::mail_rule_insert(conn, *account, *field, pattern.value_or(""), priority, targets, marks);
  if (!rule.ok()) return tool_error_display(rule.error());
  if (auto done = tx->commit(); !done.ok()) return tool_db_error(done.error());
  return rule_answer(conn, *rule, categories.created, Json::object());
}

Result<Json> update_rule_tool(ToolHost& host, store::Store&, const Json& args) {
  auto guard = TV_TRY(host.store_lock());
  store::Connection& conn = guard.conn();
  // Reads the rule's current categories under the lock that also covers the save, so another
  // holder of the Store cannot change them in between.
  RuleUpdateRequest request = TV_TRY(rule_update_args_parse(conn, args));

  auto tx = store::begin_transaction(conn);
  if (!tx.ok()) return tool_db_error(tx.error());
  // Stays empty when the request does not touch categories; the patch then carries none and the
  // answer reports none created.
  CategoryIds categories;
  if (request.categories) {
    categories = TV_TRY(category_ids_ensure(conn, *request.categories));
    request.patch.categories = categories.ids;
  }
  auto rule = mail::mail_rule_save(conn, request.rule_id, request.patch);
  if (!rule.ok()) return tool_error_display(rule.error());
  if (auto done = tx->commit(); !done.ok()) return tool_db_error(done.error());
  return rule_answer(conn, *rule, categories.created, Json{{"updated", true}});
}

Result<Json> remove_rule_tool(ToolHost& host, store::Store&, const Json& args) {
  const std::int64_t id = TV_TRY(tool_arg_int_required(args, "rule_id"));
  auto guard = TV_TRY(host.store_lock());
  auto removed = store::execute(guard.conn(), "DELETE FROM rules WHERE id = ?1", id);
  if (!removed.ok()) return tool_db_error(removed.error());
  // The count of deleted rows tells a missing rule from a removed one, without a separate lookup
  // first.
  if (*removed == 0) return tool_error_text("no rule with id " + std::to_string(id));
  return Json{{"removed", true}, {"rule_id", id}};
}

Result<Json> apply_rule_tool(ToolHost& host, store::Store& store, const Json& args) {
  const auto id = TV_TRY(tool_arg_int(args, "rule_id"));
  if (!id) return tool_error_text("rule_id is required");
  // The run takes the Store for itself; a profile switched since the caller started is refused
  // here rather than run on.
  if (auto guard = host.store_lock(); !guard.ok()) return std::move(guard).error();
  const sync::PasswordSource passwords = tool_host_passwords(host);
  auto report = sync::block_on_sync([&] { return sync::rule_run_now(store, *id, passwords); });
  if (!report.ok()) return tool_error_display(report.error());
  return Json{{"result", rule_apply_outcome_json(*report)}, {"rule_id", *id}};
}

}  // namespace torvelle::mcp::tools
