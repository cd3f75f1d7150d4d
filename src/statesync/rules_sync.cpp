/*
 * Matches an account's mail rules with the synced ones by key or content, inserts synced ones that
 * have no local rule, and reports what was refused or is incomplete. Linking has to come before
 * creating: a waiting key with the content of a local rule is bound to it there, and would
 * otherwise be inserted as a second copy. Creating leaves its refusals in ctx.pending, which the
 * diagnostics step moves into the report, so that step comes last. Between runs, sync_missing on
 * the rule row carries the folder paths not yet found here.
 */
#include "statesync/rules_sync.h"

#include <nlohmann/json.hpp>

#include "lib/unicode.h"
#include "mail/mail_rules.h"
#include "runtime/clock.h"
#include "statesync/apply.h"
#include "statesync/collectors.h"
#include "statesync/isolate.h"
#include "statesync/keys.h"
#include "statesync/rule_problems.h"
#include "store/settings.h"

namespace torvelle::statesync {

namespace {

// In seconds, the unit kRuleProblemMaxAge is given in.
std::int64_t rules_now_s() { return runtime::clock().unix_seconds(); }

// A name absent from both maps counts as equal, absent from one as different. Position and
// categories are not compared, so rules that differ in nothing else still match.
bool same_rule(const FieldMap& a, const FieldMap& b) {
  for (std::string_view n : {"field", "pattern", "prio", "move", "sources", "ticket", "flag", "label"}) {
    auto x = a.find(std::string(n));
    auto y = b.find(std::string(n));
    if ((x == a.end()) != (y == b.end())) return false;
    if (x != a.end() && x->second != y->second) return false;
  }
  return true;
}

// The synced rule in the form the collector gives a local one, for the content match.
FieldMap comparison_map(const MailRuleWire& w) {
  mail::RuleMarks marks;
  marks.set_flag = w.flag;
  marks.set_label = w.label;
  // The number of categories is passed on, with zeros in place of local ids.
  marks.categories.assign(w.cats.size(), 0);
  auto pattern = mail::validate_mail_rule(w.field, w.pattern, w.prio, w.move.has_value(), w.ticket, marks);
  FieldMap m;
  m["field"] = w.field;
  // A pattern the check refuses is compared as received, so one bad synced rule does not stop the
  // linking.
  m["pattern"] = pattern.ok() ? *pattern : w.pattern;
  // Unset values are written as null and not left out, because same_rule tells a missing name from
  // a null one.
  m["prio"] = w.prio ? Json(*w.prio) : Json(nullptr);
  m["move"] = w.move ? Json(*w.move) : Json(nullptr);
  Json sources = Json::array();
  for (const auto& s : w.sources) sources.push_back(s);
  m["sources"] = std::move(sources);
  m["ticket"] = w.ticket;
  m["flag"] = w.flag;
  m["label"] = w.label ? Json(*w.label) : Json(nullptr);
  return m;
}

// Looks up each path recorded in sync_missing. With sources [3] and missing sources A and B, where
// A is now folder 7, the row ends with sources [3,7] and B still missing.
Status retry_missing_folders(store::Connection& conn, std::int64_t account_id) {
  using Row = std::tuple<std::int64_t, std::string, std::optional<std::string>>;
  const auto rows = TV_TRY(store::query_all<Row>(
      conn, "SELECT id, sources, sync_missing FROM rules WHERE account_id = ?1 AND sync_missing IS NOT NULL",
      account_id));
  for (const auto& [id, sources_text, missing_text] : rows) {
    mail::RuleMissing missing = mail::rule_missing_json(missing_text);
    std::vector<std::int64_t> sources;
    const Json ids = sync_json_read(sources_text);
    // Text that is not an array counts as no sources, and elements that are not integers are
    // dropped when the list is written back.
    if (ids.is_array()) {
      for (const auto& v : ids) {
        if (v.is_number_integer()) sources.push_back(v.get<std::int64_t>());
      }
    }
    auto folder = [&](const std::string& path) {
      return store::query_optional<std::int64_t>(conn, "SELECT id FROM folders WHERE account_id = ?1 AND path = ?2",
                                                 account_id, path);
    };
    // Stays empty while the target folder is not found; the coalesce in the UPDATE then keeps the
    // current move_to.
    std::optional<std::int64_t> move;
    if (missing.move) {
      move = TV_TRY(folder(*missing.move));
      if (move) missing.move.reset();
    }
    std::vector<std::string> still;
    for (const auto& path : missing.sources) {
      if (auto f = TV_TRY(folder(path))) {
        sources.push_back(*f);
      } else {
        still.push_back(path);
      }
    }
    missing.sources = std::move(still);
    TV_TRY(store::execute(conn, "UPDATE rules SET move_to = coalesce(?2, move_to), sources = ?3, sync_missing = ?4 WHERE id = ?1",
                          id, move, folder_ids_json(sources), mail::rule_missing_to_json(missing)));
  }
  return {};
}

}  // namespace

// Gives each local rule without a key one of three: the key it already carries, the key of a
// waiting synced rule with the same content, or a new one.
Status link_unkeyed_mail_rules(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  for (auto& o : TV_TRY(collect_mail_rule_fields(conn, account, std::nullopt))) {
    if (TV_TRY(sync_key_for_local(conn, account, "r", o.local_id))) continue;
    std::optional<std::string> chosen;
    if (o.key && is_valid_sync_key(*o.key)) {
      auto e = TV_TRY(sync_entity_get(conn, account, "r", *o.key));
      // The rule's own key is usable while it is unknown, unbound or bound to this same rule. If
      // another local rule holds it, the content match below decides.
      if (!e || !e->local_id || *e->local_id == o.local_id) chosen = *o.key;
    }
    if (!chosen) {
      // Read afresh for each local rule, so that a key bound in an earlier round is not offered to
      // a second rule with the same content.
      for (auto& key : TV_TRY(sync_entities_unbound(conn, account, "r"))) {
        // A deleted rule is no match, or the local one would be tied to its deletion.
        if (TV_TRY(sync_field_get_or_default(conn, account, "r", key, "del")) == Json(true)) continue;
        if (same_rule(o.fields, comparison_map(TV_TRY(mail_rule_fields(conn, account, key))))) {
          chosen = key;
          break;
        }
      }
    }
    // A matched key is bound with stamp 1, far below a millisecond clock, so the local values do
    // not look newer than the synced ones.
    std::int64_t ts = 1;
    std::string key;
    if (chosen) {
      key = *chosen;
    } else {
      key = new_record_key();
      // Strictly rising even within one millisecond: with the clock and now_ms both at 1000, two
      // new rules get 1001 and 1002.
      ctx.clock = std::max(ms_add(ctx.clock, 1), ctx.now_ms);
      ts = ctx.clock;
    }
    TV_TRY(sync_key_step(ctx, key, "", [&]() -> Status {
      TV_TRY(sync_entity_bind(ctx, "r", key, o.local_id, o.fields, ts));
      return {};
    }));
  }
  return {};
}

Status create_incoming_mail_rules(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  for (const auto& key : TV_TRY(sync_entities_unbound(conn, account, "r"))) {
    if (TV_TRY(sync_field_get_or_default(conn, account, "r", key, "del")) == Json(true)) continue;
    const MailRuleWire wire = TV_TRY(mail_rule_fields(conn, account, key));
    TV_TRY(sync_key_step(ctx, key, rule_condition_describe(wire.field, wire.pattern), [&]() -> Status {
      auto resolved = TV_TRY(mail_rule_resolve(conn, account, wire));
      if (auto* rejected = std::get_if<MailRuleRejected>(&resolved)) {
        // A refusal is a normal outcome, not an error. The key stays unlinked, so the next run
        // checks it and reports it again.
        ctx.pending.push_back(
            RuleProblem{key, rule_condition_describe(wire.field, wire.pattern), rejected->reason, rules_now_s()});
        return {};
      }
      const auto& r = std::get<ResolvedMailRule>(resolved);
      // Inserted even when some folders are not found here; their paths go into sync_missing for
      // retry_missing_folders.
      TV_TRY(store::execute(conn,
                            "INSERT INTO rules (account_id, field, pattern, priority, move_to, sources, create_ticket, "
                            "set_flag, set_label, position, from_other, sync_missing, sync_key) VALUES (?1, ?2, ?3, ?4, "
                            "?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?12)",
                            account, wire.field, r.pattern, wire.prio, r.move_to, folder_ids_json(r.sources), wire.ticket,
                            wire.flag, wire.label, wire.pos, mail::rule_missing_to_json(r.missing), key));
      // Read before the categories and the link are written, since another insert on this
      // connection would change it.
      const std::int64_t id = conn.last_insert_rowid();
      TV_TRY(mail::rule_categories_set(conn, id, r.categories));
      TV_TRY(sync_entity_link(conn, account, "r", key, id));
      // What the rule was made with is what an edit before the apply is told from.
      auto made = TV_TRY(collect_mail_rule_fields(conn, account, id));
      if (made.empty()) return {};
      return sync_fields_mark_made(conn, account, "r", key, made.front().fields);
    }));
  }
  // Covers rules left waiting by earlier runs as well as those just inserted.
  return retry_missing_folders(conn, account);
}

Status rules_sync_diagnostics(SyncContext& ctx, const std::vector<SyncEntry>& entries, Diagnostics& report) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  const std::int64_t now = rules_now_s();
  const std::string setting = "statesync.rules_rejected." + std::to_string(account);
  std::vector<RuleProblem> stored;
  if (auto text = TV_TRY(store::settings_get(conn, setting))) {
    // Stored text that cannot be read is treated as an empty list and overwritten below.
    if (auto list = rule_problems_from_json(*text); list.ok()) stored = std::move(list).value();
  }
  std::erase_if(stored, [&](const RuleProblem& p) { return p.at <= now - kRuleProblemMaxAge; });
  for (const auto& entry : entries) {
    for (const auto& [key, names] : entry.rejected) {
      // Dropping the older problem of the same key first keeps one per key, with the latest at the
      // front.
      std::erase_if(stored, [&key = key](const RuleProblem& p) { return p.key == key; });
      const Json field = TV_TRY(sync_field_get_or_default(conn, account, "r", key, "field"));
      std::string rule;
      if (field.is_string()) {
        const Json pattern = TV_TRY(sync_field_get_or_default(conn, account, "r", key, "pattern"));
        rule = rule_condition_describe(field.get<std::string>(), pattern.is_string() ? pattern.get<std::string>() : "");
      } else {
        // Without a readable field there is nothing to describe, so the rule is named by the first
        // 8 characters of its key.
        rule = "reguła " + std::string(unicode::cut_chars(key, 8));
      }
      std::string reason = "nieprawidłowe pola: ";
      for (std::size_t i = 0; i < names.size(); ++i) reason += (i ? ", " : "") + names[i];
      stored.insert(stored.begin(), RuleProblem{key, rule, reason, now});
    }
  }
  // New problems were put at the front, so cutting the tail drops the oldest: 20 stored and 2 new
  // keys make 22, and the last two go.
  if (stored.size() > kRuleProblemsMax) stored.resize(kRuleProblemsMax);
  TV_TRY(store::settings_set(conn, setting, rule_problem_to_json(stored)));
  // The run's own refusals go to the report but not into the stored list, because
  // create_incoming_mail_rules finds them again each run.
  report.rules_rejected = std::exchange(ctx.pending, {});
  report.rules_rejected.insert(report.rules_rejected.end(), stored.begin(), stored.end());
  report.rules_synced = TV_TRY(count_linked_rules(conn, account));
  report.rules_incomplete.clear();
  using Row = std::tuple<std::optional<std::string>, std::string, std::string, std::optional<std::string>>;
  for (const auto& [key, field, pattern, missing] : TV_TRY(store::query_all<Row>(
           conn,
           "SELECT sync_key, field, pattern, sync_missing FROM rules WHERE account_id = ?1 AND sync_missing IS NOT NULL "
           "ORDER BY position, coalesce(sync_key, ''), id",
           account))) {
    // Decoded for display here; the stored paths stay as they are, since retry_missing_folders
    // compares them with folders.path.
    report.rules_incomplete.push_back(IncompleteRule{key.value_or(""), rule_condition_describe(field, pattern),
                                                     decode_folder_paths(rule_missing_paths(mail::rule_missing_json(missing)))});
  }
  return {};
}

}  // namespace torvelle::statesync
