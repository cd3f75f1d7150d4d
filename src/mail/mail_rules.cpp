/*
 * Stores, checks, loads and matches per-account mail rules. Insert and save run the full check
 * first, then open a transaction, write the rules row, replace its rule_categories rows, read the
 * rule back and commit. Rows come back through two readers with different column orders: a narrow
 * one for active rules and a full one for everything else. Matching uses facts already copied out
 * of a message row, so it needs no connection.
 */
#include "mail/mail_rules.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "mail/mail_categories.h"
#include "store/sqlite.h"

namespace torvelle::mail {

namespace {

std::string normalised_pattern(std::string_view pattern) { return unicode::to_lower(unicode::trim(pattern)); }

// All or nothing: [3,"x"] gives an empty list, not 3 alone. Malformed text parses to a discarded
// value instead of throwing, and as that is not an array it gives an empty list too.
std::vector<std::int64_t> rule_ids_parse_json(std::string_view text) {
  std::vector<std::int64_t> out;
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (!v.is_number_integer()) return {};
    // The integer test also accepts unsigned numbers; 9223372036854775808 does not fit a signed id
    // and would come out negative.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

// Reads group_concat output such as "3,17". Unlike the JSON reader it skips a bad piece and keeps
// the others: "3,x,17" gives 3 and 17.
std::vector<std::int64_t> rule_ids_parse_csv(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // from_chars stops at the first character it cannot use, so comparing the end rejects "12x";
    // an overflowing number is rejected through ec.
    if (ec == std::errc() && end == piece.data() + piece.size()) out.push_back(v);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would remove nothing and the
    // last piece would be read forever.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

// The category ids come from a subquery rather than a join, so a rule with several categories is
// still one row. Column numbers here differ from kMailRuleColumns (7 is create_ticket here,
// last_error there), so mail_rule_row_read cannot read these rows.
Result<std::vector<MailRule>> mail_rules_load(store::Connection& conn, std::int64_t account_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT r.id, r.account_id, r.field, r.pattern, r.priority, r.move_to, r.sources, r.create_ticket, r.set_flag, "
      "r.set_label, (SELECT group_concat(rc.category_id) FROM rule_categories rc WHERE rc.rule_id = r.id) "
      "FROM rules r WHERE r.account_id = ?1 AND r.sync_missing IS NULL "
      "ORDER BY r.position, coalesce(r.sync_key, ''), r.id"));
  st.bind(1, account_id);
  std::vector<MailRule> out;
  while (TV_TRY(st.step())) {
    MailRule r;
    r.id = TV_TRY(st.get<std::int64_t>(0));
    r.account_id = TV_TRY(st.get<std::int64_t>(1));
    r.field = TV_TRY(st.get<std::string>(2));
    r.pattern = TV_TRY(st.get<std::string>(3));
    r.priority = TV_TRY(st.get<std::optional<std::int64_t>>(4));
    r.move_to = TV_TRY(st.get<std::optional<std::int64_t>>(5));
    r.sources = rule_ids_parse_json(st.column_text(6));
    r.create_ticket = TV_TRY(st.get<bool>(7));
    r.set_flag = TV_TRY(st.get<bool>(8));
    r.set_label = TV_TRY(st.get<std::optional<std::int64_t>>(9));
    // group_concat over no rows is NULL, which leaves the list empty.
    if (!st.column_is_null(10)) r.categories = rule_ids_parse_csv(st.column_text(10));
    out.push_back(std::move(r));
  }
  return out;
}

bool mail_rule_matches(const MailRule& rule, const RuleFacts& facts) {
  const std::string pattern = normalised_pattern(rule.pattern);
  const std::string addr = unicode::to_lower(facts.from_addr);
  if (rule.field == "from") return addr == pattern;
  if (rule.field == "domain") {
    const auto at = addr.rfind('@');
    // The views point into addr and pattern, which live until the return; calling substr on the
    // string itself would leave a view of a destroyed temporary.
    const std::string_view domain = at == std::string::npos ? std::string_view(addr) : std::string_view(addr).substr(at + 1);
    std::string_view want = pattern;
    while (!want.empty() && want.front() == '@') want.remove_prefix(1);
    return domain == want;
  }
  if (rule.field == "name") {
    // An empty pattern is found at position 0 of every text, so without this test, and the same
    // one for "to" and "subject", the rule would match all mail.
    if (pattern.empty()) return false;
    return unicode::fold_diacritics(facts.from_name).find(unicode::fold_diacritics(pattern)) != std::string::npos;
  }
  if (rule.field == "to") {
    return !pattern.empty() && unicode::to_lower(facts.recipients).find(pattern) != std::string::npos;
  }
  if (rule.field == "subject") {
    return !pattern.empty() && unicode::to_lower(facts.subject).find(pattern) != std::string::npos;
  }
  // The pattern plays no part here; validation stores it empty for this kind.
  if (rule.field == "list") return facts.is_list;
  return false;
}

Result<std::optional<RuleFacts>> rule_facts_load(store::Connection& conn, std::int64_t message_id) {
  // The comma keeps the last To address and the first Cc address apart, so a pattern without a
  // comma cannot match across the join.
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT from_addr, from_name, subject, to_addrs || ',' || cc_addrs, is_list FROM messages WHERE id = ?1"));
  st.bind(1, message_id);
  // A missing message is a success holding none, so callers can tell it from a database failure.
  if (!TV_TRY(st.step())) return std::optional<RuleFacts>();
  RuleFacts f;
  f.from_addr = std::string(st.column_text(0));
  f.from_name = std::string(st.column_text(1));
  f.subject = std::string(st.column_text(2));
  f.recipients = std::string(st.column_text(3));
  f.is_list = st.column_int64(4) != 0;
  return std::optional<RuleFacts>(std::move(f));
}

namespace {

// Keep in step with the branches of mail_rule_matches: a kind added only here could be saved but
// would never match, and one added only there would be refused on saving.
bool known_kind(std::string_view f) {
  return f == "to" || f == "from" || f == "list" || f == "name" || f == "domain" || f == "subject";
}

// Tests decoded characters, not bytes: the UTF-8 form of "ą" contains byte 133, which a byte test
// would take for a control character. next_char moves pos on, so the loop has no step of its own.
bool has_control(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = unicode::next_char(s, pos);
    if (c <= 31 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

// Writes the form rule_ids_parse_json reads back: "[4,9]", or "[]" for no ids.
std::string ids_json(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Out-of-range values move to the nearest end: 9 becomes 5 and -2 becomes 0.
std::int64_t clamp_priority(std::int64_t p) { return std::clamp<std::int64_t>(p, 0, 5); }

// A transaction of our own unless the caller already runs one (then the caller's commit or
// rollback decides).
Result<std::optional<store::Transaction>> own_transaction(store::Connection& conn) {
  // SQLite refuses a BEGIN inside an open transaction, so an empty optional tells commit() to do
  // nothing.
  if (conn.in_transaction()) return std::optional<store::Transaction>();
  auto tx = TV_TRY(store::begin_transaction(conn));
  return std::optional<store::Transaction>(std::move(tx));
}

Status commit(std::optional<store::Transaction>& tx) { return tx ? tx->commit() : Status{}; }

// An absent key reads as false; an error from the reader is passed on.
JsonResult<bool> bool_or_false(const Json& o, std::string_view key) {
  auto v = TV_TRY(json_get_opt<bool>(o, key));
  return v.value_or(false);
}

}  // namespace

// Absent keys give a rule without a move target, sources or ticket. Whether the folders exist and
// belong to the account is left to mail_rule_check.
JsonResult<RuleTargets> rule_targets_from_json(const Json& object) {
  RuleTargets t;
  t.move_to = TV_TRY(json_get_opt<std::int64_t>(object, "moveToFolderId"));
  auto sources = TV_TRY(json_get_opt<std::vector<std::int64_t>>(object, "sourceFolderIds"));
  if (sources) t.sources = std::move(*sources);
  t.create_ticket = TV_TRY(bool_or_false(object, "createTicket"));
  return t;
}

// Only reads the shape; the label range and the number of categories are tested later by
// validate_mail_rule.
JsonResult<RuleMarks> rule_marks_from_json(const Json& object) {
  RuleMarks m;
  m.set_flag = TV_TRY(bool_or_false(object, "setFlag"));
  m.set_label = TV_TRY(json_get_opt<std::int64_t>(object, "setLabel"));
  auto cats = TV_TRY(json_get_opt<std::vector<std::int64_t>>(object, "setCategories"));
  if (cats) m.categories = std::move(*cats);
  return m;
}

// The two parts are read independently, so a bad one does not lose the other:
// {"move":5,"sources":["A",1]} gives no move folder and the one source "A".
RuleMissing rule_missing_json(std::optional<std::string_view> text) {
  RuleMissing out;
  if (!text) return out;
  const Json parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return out;
  if (auto m = parsed.find("move"); m != parsed.end() && m->is_string()) out.move = m->get<std::string>();
  if (auto s = parsed.find("sources"); s != parsed.end() && s->is_array()) {
    for (const auto& p : *s)
      if (p.is_string()) out.sources.push_back(p.get<std::string>());
  }
  return out;
}

std::optional<std::string> rule_missing_to_json(const RuleMissing& missing) {
  // None is stored as NULL, and that is what makes a rule active: mail_rules_load takes only rows
  // where sync_missing IS NULL, so an object with nothing in it would keep the rule out.
  if (missing.empty()) return std::nullopt;
  Json out = Json::object();
  out["move"] = missing.move ? Json(*missing.move) : Json(nullptr);
  out["sources"] = missing.sources;
  // With the replace handler, invalid UTF-8 in a folder path becomes a replacement character; the
  // default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Deletes first and inserts after, so a failure in between would lose the old categories; insert
// and save therefore call it inside a transaction.
Status rule_categories_set(store::Connection& conn, std::int64_t rule_id, const std::vector<std::int64_t>& ids) {
  TV_TRY(store::execute(conn, "DELETE FROM rule_categories WHERE rule_id = ?1", rule_id));
  for (auto id : ids) {
    TV_TRY(store::execute(conn, "INSERT OR IGNORE INTO rule_categories (rule_id, category_id) VALUES (?1, ?2)",
                          rule_id, id));
  }
  return {};
}

// Needs no database. The first failed test decides the message, so the order of the tests is
// visible to the user.
Result<std::string> validate_mail_rule(std::string_view field, std::string_view pattern,
                                       std::optional<std::int64_t> priority, bool moves, bool create_ticket,
                                       const RuleMarks& marks) {
  if (!known_kind(field)) {
    return AppError::msg(i18n::trf("nieznany rodzaj reguły: {field}", "unknown rule type: {field}",
                                   {i18n::arg("field", std::string(field))}));
  }
  // Whatever pattern came with "list" is dropped, so the length and control character tests below
  // see an empty text.
  const std::string normalised = field == "list" ? std::string() : normalised_pattern(pattern);
  if (field != "list" && normalised.empty()) return msg_error("reguła potrzebuje wzorca", "the rule needs a pattern");
  // Measured after trimming and in characters, so surrounding spaces do not count towards the
  // limit.
  if (unicode::char_count(normalised) > kMaxRulePattern || has_control(normalised)) {
    return AppError::msg(
        i18n::trf("wzorzec reguły może mieć najwyżej {MAX_RULE_PATTERN} znaków, bez znaków sterujących",
                  "a rule pattern can have at most {MAX_RULE_PATTERN} characters, with no control characters",
                  {i18n::arg("MAX_RULE_PATTERN", static_cast<std::int64_t>(kMaxRulePattern))}));
  }
  // Insert and save clamp the priority beforehand, so this refuses only values from callers that
  // pass it unclamped.
  if (priority && (*priority < 0 || *priority > 5)) {
    return msg_error("priorytet reguły musi mieć wartość od 0 do 5", "the rule priority must be between 0 and 5");
  }
  if (marks.set_label && (*marks.set_label < 1 || *marks.set_label > 5)) {
    return msg_error("etykieta reguły musi mieć numer od 1 do 5", "the rule label must be numbered 1 to 5");
  }
  if (marks.categories.size() > kMaxRuleCategories) {
    return AppError::msg(
        i18n::trf("reguła może nadawać najwyżej {MAX_RULE_CATEGORIES} kategorii poczty",
                  "a rule can assign at most {MAX_RULE_CATEGORIES} mail categories",
                  {i18n::arg("MAX_RULE_CATEGORIES", static_cast<std::int64_t>(kMaxRuleCategories))}));
  }
  // Priority 0 counts as an effect, because the test is whether a priority is given, not whether
  // it is above zero.
  if (!marks.set_label && marks.categories.empty() && !moves && !create_ticket && !priority && !marks.set_flag) {
    return msg_error(
        "reguła musi ustawiać priorytet, przenosić pocztę, zakładać zgłoszenie, flagować, nadawać etykietę albo "
        "kategorię poczty",
        "a rule must set a priority, move mail, create a ticket, flag, or assign a label or mail category");
  }
  return normalised;
}

// Runs the tests that need no database first, then one query per folder and one lookup per
// category, stopping at the first refusal.
Result<std::string> mail_rule_check(store::Connection& conn, std::int64_t account_id, std::string_view field,
                                    std::string_view pattern, std::optional<std::int64_t> priority,
                                    const RuleTargets& targets, const RuleMarks& marks, bool missing_move) {
  // A recorded missing move folder counts as a move, so a rule whose only effect is that move can
  // still be edited.
  std::string normalised = TV_TRY(validate_mail_rule(field, pattern, priority, targets.move_to.has_value() || missing_move,
                                                     targets.create_ticket, marks));
  std::vector<std::int64_t> folders;
  if (targets.move_to) folders.push_back(*targets.move_to);
  folders.insert(folders.end(), targets.sources.begin(), targets.sources.end());
  for (auto folder : folders) {
    auto owner = TV_TRY(
        store::query_optional<std::int64_t>(conn, "SELECT account_id FROM folders WHERE id = ?1", folder));
    // An unknown folder and a folder of another account get the same answer.
    if (!owner || *owner != account_id) {
      return msg_error("reguła może używać tylko folderów tego samego konta",
                       "a rule can only use folders of the same account");
    }
  }
  // Called only for its error: a category that does not exist ends the check with that function's
  // message.
  for (auto id : marks.categories) TV_TRY(mail_categories::mail_category_get(conn, id));
  return normalised;
}

// mail_rule_row_read takes these by number, so a column added in the middle means renumbering
// there. The query must name the table r.
const std::string_view kMailRuleColumns =
    "r.id, r.account_id, r.field, r.pattern, r.priority, r.move_to, r.sources, r.last_error, r.last_error_at, "
    "r.create_ticket, r.set_flag, r.set_label, r.position, r.from_other, r.sync_missing, "
    "(SELECT group_concat(rc.category_id) FROM rule_categories rc WHERE rc.rule_id = r.id)";

// Column 12, position, is selected but not read, which is why the numbers jump from 11 to 13.
Result<MailRule> mail_rule_row_read(const store::Statement& st) {
  MailRule r;
  r.id = TV_TRY(st.get<std::int64_t>(0));
  r.account_id = TV_TRY(st.get<std::int64_t>(1));
  r.field = TV_TRY(st.get<std::string>(2));
  r.pattern = TV_TRY(st.get<std::string>(3));
  r.priority = TV_TRY(st.get<std::optional<std::int64_t>>(4));
  r.move_to = TV_TRY(st.get<std::optional<std::int64_t>>(5));
  r.sources = rule_ids_parse_json(st.column_text(6));
  r.last_error = TV_TRY(st.get<std::optional<std::string>>(7));
  r.last_error_at = TV_TRY(st.get<std::optional<std::int64_t>>(8));
  r.create_ticket = TV_TRY(st.get<bool>(9));
  r.set_flag = TV_TRY(st.get<bool>(10));
  r.set_label = TV_TRY(st.get<std::optional<std::int64_t>>(11));
  r.from_other = TV_TRY(st.get<bool>(13));
  const auto missing_text = TV_TRY(st.get<std::optional<std::string>>(14));
  RuleMissing missing = rule_missing_json(missing_text);
  // Flattening loses which path was the move folder; mail_rule_save therefore reads sync_missing
  // again instead of using this list.
  if (missing.move) r.missing_folders.push_back(*missing.move);
  r.missing_folders.insert(r.missing_folders.end(), missing.sources.begin(), missing.sources.end());
  if (!st.column_is_null(15)) r.categories = rule_ids_parse_csv(st.column_text(15));
  return r;
}

Result<MailRule> mail_rule_get(store::Connection& conn, std::int64_t rule_id) {
  auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(kMailRuleColumns) + " FROM rules r WHERE r.id = ?1"));
  st.bind(1, rule_id);
  if (!TV_TRY(st.step())) return msg_error("nie ma takiej reguły", "no such rule");
  return mail_rule_row_read(st);
}

Result<std::vector<MailRule>> mail_rules_list_load(store::Connection& conn, std::int64_t account_id) {
  // Without a test on sync_missing, inactive rules are listed too, in the same order
  // mail_rules_load uses.
  auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(kMailRuleColumns) +
                                       " FROM rules r WHERE r.account_id = ?1 "
                                       "ORDER BY r.position, coalesce(r.sync_key, ''), r.id"));
  st.bind(1, account_id);
  std::vector<MailRule> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(mail_rule_row_read(st)));
  return out;
}

Result<MailRule> mail_rule_insert(store::Connection& conn, std::int64_t account_id, std::string_view field,
                                  std::string_view pattern, std::optional<std::int64_t> priority,
                                  const RuleTargets& targets, const RuleMarks& marks) {
  // Clamped before the check, so a priority of 9 is stored as 5 instead of being refused.
  if (priority) priority = clamp_priority(*priority);
  const std::string normalised =
      TV_TRY(mail_rule_check(conn, account_id, field, pattern, priority, targets, marks, false));
  auto tx = TV_TRY(own_transaction(conn));
  // The new position is one above the account's highest: 4 after 3, and 1 for the first rule,
  // where max() is NULL.
  TV_TRY(store::execute(
      conn,
      "INSERT INTO rules (account_id, field, pattern, priority, move_to, sources, create_ticket, set_flag, "
      "set_label, position) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "(SELECT coalesce(max(position), 0) + 1 FROM rules WHERE account_id = ?1))",
      account_id, field, normalised, priority, targets.move_to, ids_json(targets.sources), targets.create_ticket,
      marks.set_flag, marks.set_label));
  // Read before the categories are written, since later inserts on this connection can change it.
  const std::int64_t id = conn.last_insert_rowid();
  TV_TRY(rule_categories_set(conn, id, marks.categories));
  // Read back before the commit, so a failed read returns with the transaction uncommitted and no
  // rule is kept under its own transaction.
  MailRule out = TV_TRY(mail_rule_get(conn, id));
  TV_TRY(commit(tx));
  return out;
}

// Merges the patch over the stored rule and checks the merged result, so a patch that removes the
// last effect is refused even though each of its values is valid.
Result<MailRule> mail_rule_save(store::Connection& conn, std::int64_t rule_id, const RulePatch& patch) {
  const MailRule current = TV_TRY(mail_rule_get(conn, rule_id));
  const std::string field = patch.field.value_or(current.field);
  const std::string pattern = patch.pattern.value_or(current.pattern);
  // value_or unwraps only the outer optional. With 3 stored, an absent priority keeps 3, a given
  // none clears it, and a given 9 becomes 5 on the next line.
  std::optional<std::int64_t> priority = patch.priority.value_or(current.priority);
  if (priority) priority = clamp_priority(*priority);
  RuleTargets targets{patch.move_to.value_or(current.move_to), patch.sources.value_or(current.sources),
                      patch.create_ticket.value_or(current.create_ticket)};
  RuleMarks marks{patch.set_flag.value_or(current.set_flag), patch.set_label.value_or(current.set_label),
                  patch.categories.value_or(current.categories)};

  const auto missing_text =
      TV_TRY(store::query_one<std::optional<std::string>>(conn, "SELECT sync_missing FROM rules WHERE id = ?1", rule_id));
  RuleMissing missing = rule_missing_json(missing_text);
  // Giving a move target, even none, settles the missing one. Missing sources stay recorded until
  // sources are given too, and until then the rule remains inactive.
  if (patch.move_to) missing.move.reset();
  if (patch.sources) missing.sources.clear();

  const std::string normalised = TV_TRY(mail_rule_check(conn, current.account_id, field, pattern, priority, targets,
                                                        marks, missing.move.has_value()));
  auto tx = TV_TRY(own_transaction(conn));
  // Rewrites the merged values whether or not they changed, but leaves position alone, so an
  // edited rule keeps its place. When nothing is missing any more, sync_missing becomes NULL and
  // the rule is active again.
  TV_TRY(store::execute(conn,
                        "UPDATE rules SET field = ?2, pattern = ?3, priority = ?4, move_to = ?5, sources = ?6, "
                        "create_ticket = ?7, set_flag = ?8, set_label = ?9, sync_missing = ?10, last_error = NULL, "
                        "last_error_at = NULL, from_other = 0 WHERE id = ?1",
                        rule_id, field, normalised, priority, targets.move_to, ids_json(targets.sources),
                        targets.create_ticket, marks.set_flag, marks.set_label, rule_missing_to_json(missing)));
  TV_TRY(rule_categories_set(conn, rule_id, marks.categories));
  MailRule out = TV_TRY(mail_rule_get(conn, rule_id));
  TV_TRY(commit(tx));
  return out;
}

Json mail_rule_json(const MailRule& r) {
  // Unset values are written as null, so every key is present whatever the rule holds.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json out = Json::object();
  out["id"] = r.id;
  out["accountId"] = r.account_id;
  out["field"] = r.field;
  out["pattern"] = r.pattern;
  out["priority"] = opt(r.priority);
  out["moveToFolderId"] = opt(r.move_to);
  out["sourceFolderIds"] = r.sources;
  out["lastError"] = opt(r.last_error);
  out["lastErrorAt"] = opt(r.last_error_at);
  out["createTicket"] = r.create_ticket;
  out["setFlag"] = r.set_flag;
  out["setLabel"] = opt(r.set_label);
  out["setCategories"] = r.categories;
  out["fromOther"] = r.from_other;
  out["missingFolders"] = r.missing_folders;
  return out;
}

}  // namespace torvelle::mail
