/*
 * Turns the JSON arguments of the rule commands into typed marks and patches, and carries the
 * commands out on the stored rules. Two small readers settle what an absent key and a null mean,
 * and the first key that fails to parse ends the conversion. Commands that return a rule build its
 * JSON from the rule the storage call gave back, not from the arguments.
 */
#include "api/rule_commands.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/message_content.h"
#include "sync/rule_moves.h"

namespace torvelle::api {

namespace {

// A key that may be left out; when present, null is the wrong type.
template <class T>
JsonResult<std::optional<T>> present_not_null(const Json& object, std::string_view key) {
  // The presence test comes first because json_get would otherwise have to answer for a missing
  // key; a null passes the test and fails in json_get.
  if (!json_find(object, key)) return std::optional<T>();
  auto v = TV_TRY(json_get<T>(object, key));
  return std::optional<T>(std::move(v));
}

// Absent: none; null: a set value of none; a value: that value.
JsonResult<std::optional<std::optional<std::int64_t>>> tri_state(const Json& object, std::string_view key) {
  const Json* v = json_find(object, key);
  if (!v) return std::optional<std::optional<std::int64_t>>();
  // The inner optional is spelled out because a bare nullopt would empty the outer one, making
  // null look like an absent key. For priority, {} gives an empty outer value, null a set outer
  // with an empty inner, and 7 sets both.
  if (v->is_null()) return std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>());
  auto n = TV_TRY(json_as<std::int64_t>(*v, key));
  return std::optional<std::optional<std::int64_t>>(std::optional<std::int64_t>(n));
}

}  // namespace

JsonResult<mail::RuleMarks> rule_mail_from_json(const Json& object) {
  mail::RuleMarks m;
  // An absent setFlag becomes false here, while rule_patch_from_json leaves it unset, since a
  // patch must tell "not mentioned" from "off".
  m.set_flag = TV_TRY(present_not_null<bool>(object, "setFlag")).value_or(false);
  m.set_label = TV_TRY(json_get_opt<std::int64_t>(object, "setLabel"));
  auto cats = TV_TRY(present_not_null<std::vector<std::int64_t>>(object, "setCategories"));
  if (cats) m.categories = std::move(*cats);
  return m;
}

JsonResult<mail::RulePatch> rule_patch_from_json(const Json& object) {
  mail::RulePatch p;
  p.field = TV_TRY(json_get_opt<std::string>(object, "field"));
  p.pattern = TV_TRY(json_get_opt<std::string>(object, "pattern"));
  p.priority = TV_TRY(tri_state(object, "priority"));
  p.move_to = TV_TRY(tri_state(object, "moveToFolderId"));
  // An empty array arrives as a set but empty list, which differs from an absent key.
  p.sources = TV_TRY(json_get_opt<std::vector<std::int64_t>>(object, "sourceFolderIds"));
  p.create_ticket = TV_TRY(json_get_opt<bool>(object, "createTicket"));
  p.set_flag = TV_TRY(json_get_opt<bool>(object, "setFlag"));
  p.set_label = TV_TRY(tri_state(object, "setLabel"));
  p.categories = TV_TRY(json_get_opt<std::vector<std::int64_t>>(object, "setCategories"));
  return p;
}

Result<Json> rules_list(store::Store& store, std::int64_t account_id) {
  std::vector<mail::MailRule> rules;
  {
    // The guard ends with this block, so the JSON is built without the lock.
    auto g = TV_TRY(store::store_lock(store));
    rules = TV_TRY(mail::mail_rules_list_load(g.conn(), account_id));
  }
  Json out = Json::array();
  for (const auto& r : rules) out.push_back(mail::mail_rule_json(r));
  return out;
}

Result<Json> rule_add(store::Store& store, std::int64_t account_id, std::string field, std::string pattern,
                      std::optional<std::int64_t> priority, RuleOptionsArg options, RuleMailArg mail) {
  auto g = TV_TRY(store::store_lock(store));
  const mail::MailRule rule =
      TV_TRY(mail::mail_rule_insert(g.conn(), account_id, field, pattern, priority, options.targets, mail.marks));
  return mail::mail_rule_json(rule);
}

Result<Json> rule_update(store::Store& store, std::int64_t id, mail::RulePatch patch) {
  auto g = TV_TRY(store::store_lock(store));
  const mail::MailRule rule = TV_TRY(mail::mail_rule_save(g.conn(), id, patch));
  return mail::mail_rule_json(rule);
}

Status rule_remove(store::Store& store, std::int64_t id) {
  auto g = TV_TRY(store::store_lock(store));
  // An id with no row deletes nothing and still counts as success.
  TV_TRY(store::execute(g.conn(), "DELETE FROM rules WHERE id = ?1", id));
  return {};
}

Result<Json> rule_apply_now(App& app, store::Store& store, std::int64_t id) {
  // No guard is held here, since the run takes the lock itself for its steps. The event follows
  // any successful run, whatever its report says.
  const sync::RuleMoveReport report = TV_TRY(sync::rule_run_now(store, id, sync::default_password_source()));
  emit_mail_changed(app);
  return sync::rule_move_report_json(report);
}

}  // namespace torvelle::api
