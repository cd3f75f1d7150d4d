/*
 * Carries out the rule commands directly on the database through the Store. Writers check their
 * input, change ticket_rules, read the stored rule back for the reply where one is returned, and
 * announce the change once the lock guard's block has ended. Preview and apply share the same fact
 * loading and matching, but preview only describes the changes while apply makes them in one
 * transaction. The suggestion commands work on the template name kept in a ticket's rule_template,
 * and the options command gathers cleaned, mostly deduplicated names for the editor.
 */
#include "tickets/ticket_rule_commands.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "knowledge/reply_templates.h"
#include "i18n/i18n.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::tickets {
namespace {

using TemplateRow = std::tuple<std::string, std::int64_t>;
using AccountRow = std::tuple<std::string, std::string>;

// The payload is null: listeners learn that the rules changed, not which one.
void emit_ticket_rules_changed() { emit_event(kTicketRulesChanged, Json(nullptr)); }

// `except` is the rule being saved, so rule 7 may keep its own name while rule 8 asking for that
// name is refused. Creation passes nullopt, and then a match of any id is a clash.
Status name_check_unique(store::Connection& conn, std::string_view name, std::optional<std::int64_t> except) {
  auto found = TV_TRY(ticket_rule_find_by_name(conn, name));
  if (!found || (except && found->id == *except)) return {};
  return AppError::msg(i18n::trf("Reguła „{name}” już jest.", "The rule “{name}” already exists.",
                                 {i18n::arg("name", name)}));
}

using unicode::ascii_lower;

}  // namespace

Result<Json> ticket_rules_list(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto rules = TV_TRY(ticket_rules_load(g.conn()));
  Json a = Json::array();
  for (const auto& r : rules) a.push_back(ticket_rule_to_json(r));
  return a;
}

Result<Json> ticket_rule_create(store::Store& store, RuleInput rule) {
  // Declared outside the block so that the reply outlives the lock guard, which has to be gone
  // before the event is sent.
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const RuleInput in = TV_TRY(validate_rule_input(std::move(rule)));
    TV_TRY(name_check_unique(conn, in.name, std::nullopt));
    // A new rule goes last. An empty table gives -1 + 1 = 0, and positions 0, 1 and 4 give 5; gaps
    // left by deletions do no harm, as only the order counts.
    const auto position =
        TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(position), -1) + 1 FROM ticket_rules"));
    const std::int64_t now = runtime::clock().unix_seconds();
    TV_TRY(store::execute(conn,
                          "INSERT INTO ticket_rules (name, name_key, enabled, match_all, conditions, actions, "
                          "position, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
                          in.name, name_key_folded(in.name), in.enabled ? 1 : 0, in.match_all ? 1 : 0,
                          conditions_to_json(in.conditions), actions_to_json(in.actions), position, now));
    // last_insert_rowid belongs to the connection, so it must be read before another insert runs
    // on it. Reading the rule back makes the reply show what was stored.
    out = ticket_rule_to_json(TV_TRY(ticket_rule_get(conn, conn.last_insert_rowid())));
  }
  emit_ticket_rules_changed();
  return out;
}

Result<Json> ticket_rule_update(store::Store& store, std::int64_t id, RuleInput rule) {
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    // An UPDATE that matches no row is not an error in SQLite, so the rule is fetched first to let
    // an unknown id fail here.
    TV_TRY(ticket_rule_get(conn, id));
    const RuleInput in = TV_TRY(validate_rule_input(std::move(rule)));
    TV_TRY(name_check_unique(conn, in.name, id));
    TV_TRY(store::execute(conn,
                          "UPDATE ticket_rules SET name = ?2, name_key = ?3, enabled = ?4, match_all = ?5, "
                          "conditions = ?6, actions = ?7, updated_at = ?8 WHERE id = ?1",
                          id, in.name, name_key_folded(in.name), in.enabled ? 1 : 0, in.match_all ? 1 : 0,
                          conditions_to_json(in.conditions), actions_to_json(in.actions),
                          runtime::clock().unix_seconds()));
    out = ticket_rule_to_json(TV_TRY(ticket_rule_get(conn, id)));
  }
  emit_ticket_rules_changed();
  return out;
}

// Touches only the flag and updated_at, so the stored conditions and actions are not validated
// again.
Result<Json> ticket_rule_set_enabled(store::Store& store, std::int64_t id, bool enabled) {
  Json out;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    TV_TRY(ticket_rule_get(conn, id));
    TV_TRY(store::execute(conn, "UPDATE ticket_rules SET enabled = ?2, updated_at = ?3 WHERE id = ?1", id,
                          enabled ? 1 : 0, runtime::clock().unix_seconds()));
    out = ticket_rule_to_json(TV_TRY(ticket_rule_get(conn, id)));
  }
  emit_ticket_rules_changed();
  return out;
}

Status ticket_rule_delete(store::Store& store, std::int64_t id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // Looked up first because a DELETE that matches nothing would also succeed, and the event
    // would then announce a change that never happened.
    TV_TRY(ticket_rule_get(g.conn(), id));
    TV_TRY(store::execute(g.conn(), "DELETE FROM ticket_rules WHERE id = ?1", id));
  }
  emit_ticket_rules_changed();
  return {};
}

Status ticket_rules_reorder(store::Store& store, std::vector<std::int64_t> ids) {
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    auto rules = TV_TRY(ticket_rules_load(conn));
    // Sorted copies are compared, while `ids` keeps the requested order for the writes below.
    std::vector<std::int64_t> given = ids, current;
    for (const auto& r : rules) current.push_back(r.id);
    std::sort(given.begin(), given.end());
    std::sort(current.begin(), current.end());
    // The list must hold exactly the stored ids, once each. For rules 1, 2 and 3, both [3, 1] and
    // [3, 3, 1] are refused, so no rule is left with an old position among the new ones.
    if (given != current) {
      return msg_error("Lista reguł zmieniła się w międzyczasie. Odśwież ją i spróbuj ponownie.",
                       "The list of rules changed in the meantime. Refresh it and try again.");
    }
    auto tx = TV_TRY(store::begin_transaction(conn));
    // Positions are renumbered from 0: ids [5, 2, 9] give rule 5 position 0, rule 2 position 1 and
    // rule 9 position 2. The transaction keeps a failure midway from leaving a mixed order.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      TV_TRY(store::execute(conn, "UPDATE ticket_rules SET position = ?2 WHERE id = ?1", ids[i],
                            static_cast<std::int64_t>(i)));
    }
    TV_TRY(tx.commit());
  }
  emit_ticket_rules_changed();
  return {};
}

Result<Json> ticket_rule_preview(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  TicketRule rule = TV_TRY(ticket_rule_get(conn, id));
  Json rows = Json::array();
  // A rule without conditions previews as an empty list, without asking the matcher.
  if (rule.conditions.empty()) return rows;
  using Candidate = std::tuple<std::int64_t, std::string, std::string, std::string>;
  // The client shows as its name, else its email, else an empty string. The LEFT JOIN keeps
  // tickets that have no client.
  auto candidates = TV_TRY(store::query_all<Candidate>(
      conn,
      "SELECT t.id, t.subject, coalesce(nullif(c.name, ''), nullif(c.email, ''), ''), a.email\n"
      "  FROM tickets t JOIN accounts a ON a.id = t.account_id LEFT JOIN clients c ON c.id = t.client_id\n"
      " WHERE t.status != 'closed' ORDER BY t.last_message_at DESC"));
  // The preview never says "further rules skipped".
  rule.actions.stop = false;
  for (auto& [ticket, subject, client, email] : candidates) {
    auto facts = TV_TRY(ticket_rule_facts(conn, ticket));
    if (!facts || !ticket_rule_matches(rule, facts->facts)) continue;
    const TicketRuleState state = TV_TRY(ticket_rule_state_load(conn, ticket));
    Json changes = Json::array();
    // A matching ticket is listed even when this yields no lines, so `changes` may be an empty
    // array.
    for (auto& line : ticket_rule_change_lines(state, rule)) changes.push_back(std::move(line));
    Json row = Json::object();
    row["ticketId"] = ticket;
    row["subject"] = std::move(subject);
    row["client"] = std::move(client);
    row["accountEmail"] = std::move(email);
    row["changes"] = std::move(changes);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns how many listed tickets matched and had the actions applied, which may be fewer than
// were passed in. The rule's enabled flag is not checked here.
Result<std::int64_t> ticket_rule_apply(App& app, store::Store& store, std::int64_t id,
                                       std::vector<std::int64_t> ticket_ids) {
  std::int64_t count = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const TicketRule rule = TV_TRY(ticket_rule_get(conn, id));
    auto tx = TV_TRY(store::begin_transaction(conn));
    const std::int64_t now = runtime::clock().unix_seconds();
    for (const std::int64_t ticket : ticket_ids) {
      // The list may be older than the database, so tickets since deleted or closed are skipped
      // rather than failing the batch.
      auto status = TV_TRY(store::query_optional<std::string>(conn, "SELECT status FROM tickets WHERE id = ?1", ticket));
      if (!status || *status == "closed") continue;
      auto facts = TV_TRY(ticket_rule_facts(conn, ticket));
      if (!facts || !ticket_rule_matches(rule, facts->facts)) continue;
      TV_TRY(apply_ticket_rule_actions(conn, ticket, rule, now));
      ++count;
    }
    TV_TRY(tx.commit());
  }
  emit_mail_changed(app);
  return count;
}

// Gives null when the ticket is missing, has no suggestion, or names a template that is not among
// those in effect for its account.
Result<Json> ticket_rule_suggestion(store::Store& store, std::int64_t ticket_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  auto row = TV_TRY(store::query_optional<TemplateRow>(
      conn, "SELECT rule_template, account_id FROM tickets WHERE id = ?1", ticket_id));
  if (!row) return Json(nullptr);
  const auto& [stored, account] = *row;
  if (unicode::trim(stored).empty()) return Json(nullptr);
  auto templates = TV_TRY(knowledge::reply_templates_effective_load(conn, account));
  const std::string key = unicode::name_key(stored);
  for (const auto& e : templates) {
    // Names are compared by key, and the first match wins. The ticket stores only the name, so the
    // body and shortcut are the template's present ones.
    if (unicode::name_key(e.tpl.name) != key) continue;
    Json o = Json::object();
    o["name"] = e.tpl.name;
    o["body"] = e.tpl.body;
    o["shortcut"] = e.tpl.shortcut;
    return o;
  }
  return Json(nullptr);
}

Status ticket_rule_suggestion_clear(App& app, store::Store& store, std::int64_t ticket_id) {
  {
    auto g = TV_TRY(store::store_lock(store));
    // An empty string is how "no suggestion" is stored; ticket_rule_suggestion returns null for
    // it.
    TV_TRY(store::execute(g.conn(), "UPDATE tickets SET rule_template = '', updated_at = ?2 WHERE id = ?1",
                          ticket_id, runtime::clock().unix_seconds()));
  }
  emit_mail_changed(app);
  return {};
}

Result<Json> ticket_rules_options(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  auto& conn = g.conn();
  auto accounts = TV_TRY(store::query_all<AccountRow>(
      conn, "SELECT email, categories FROM accounts ORDER BY id"));
  Json out = Json::object();
  Json categories = Json::array(), account_list = Json::array(), companies = Json::array(),
       templates = Json::array();
  std::set<std::string> seen_categories;
  for (const auto& [email, cats] : accounts) {
    account_list.push_back(unicode::to_lower(email));
    auto parsed = json_parse_strict(cats);
    // Categories that are not a JSON array of strings are skipped for that account alone. Its
    // address is already in the list by then.
    if (!parsed.ok() || !parsed->is_array() ||
        !std::all_of(parsed->begin(), parsed->end(), [](const Json& j) { return j.is_string(); })) {
      continue;
    }
    for (const auto& j : *parsed) {
      std::string c = unicode::collapse_white_space(j.get<std::string>());
      // The lower-cased form serves only as the key: with "Billing" on the first account and
      // "billing" on the second, "Billing" alone is offered.
      if (c.empty() || !seen_categories.insert(ascii_lower(c)).second) continue;
      categories.push_back(std::move(c));
    }
  }
  auto names = TV_TRY(store::query_all<std::string>(
      conn, "SELECT name FROM companies WHERE trim(name) != '' ORDER BY name COLLATE NOCASE"));
  std::set<std::string> seen_companies;
  for (const auto& n : names) {
    std::string c = unicode::collapse_white_space(n);
    // The SQL trim removes only spaces, so a name made of tabs can still turn out empty here.
    // Unlike categories, companies differing in letter case stay separate.
    if (c.empty() || !seen_companies.insert(c).second) continue;
    companies.push_back(std::move(c));
  }
  auto all = TV_TRY(knowledge::reply_templates_list_load(conn));
  std::set<std::string> seen_templates;
  for (const auto& e : all) {
    // Templates sharing a name key appear once, under the first name met, since a rule refers to a
    // template by name.
    if (!seen_templates.insert(unicode::name_key(e.tpl.name)).second) continue;
    templates.push_back(e.tpl.name);
  }
  out["categories"] = std::move(categories);
  out["companies"] = std::move(companies);
  out["accounts"] = std::move(account_list);
  out["templates"] = std::move(templates);
  return out;
}

}  // namespace torvelle::tickets
