/*
 * Turns an account's stored rules into MailRule values and tests one message against one rule. A
 * caller loads the rules with mail_rules_load, reads the message's facts with rule_facts_load and
 * hands both to mail_rule_matches, which needs no database. The matcher answers for a single rule,
 * so walking the list in order and applying the effects is left to the caller.
 */
#include "api/mail_rules.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::api {

namespace {

std::string normalised_pattern(std::string_view pattern) { return unicode::to_lower(unicode::trim(pattern)); }

// Text that does not parse gives an empty list instead of an exception. One element of the wrong
// type discards the whole list, so [3,"x",7] gives nothing rather than 3 and 7.
std::vector<std::int64_t> rule_ids_parse_json(std::string_view text) {
  std::vector<std::int64_t> out;
  const Json parsed = Json::parse(text, nullptr, false);
  if (!parsed.is_array()) return out;
  for (const auto& v : parsed) {
    if (!v.is_number_integer()) return {};
    // A JSON number above INT64_MAX is held as unsigned, and the cast below would turn it into a
    // negative id.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

// Unlike the JSON reader, skips a bad piece and keeps the rest: "3,x,7" gives 3 and 7. The parse
// must reach the end of the piece, so "7a" is skipped too.
std::vector<std::int64_t> rule_ids_parse_csv(std::string_view text) {
  std::vector<std::int64_t> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (ec == std::errc() && end == piece.data() + piece.size()) out.push_back(v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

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
    // group_concat over no rows is NULL, so a rule without categories keeps its empty list.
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
    const std::string_view domain = at == std::string::npos ? std::string_view(addr) : std::string_view(addr).substr(at + 1);
    std::string_view want = pattern;
    while (!want.empty() && want.front() == '@') want.remove_prefix(1);
    return domain == want;
  }
  if (rule.field == "name") {
    // An empty string is found at position 0 of any text, so without this test an empty pattern
    // would match every sender name.
    if (pattern.empty()) return false;
    return unicode::fold_diacritics(facts.from_name).find(unicode::fold_diacritics(pattern)) != std::string::npos;
  }
  if (rule.field == "to") {
    return !pattern.empty() && unicode::to_lower(facts.recipients).find(pattern) != std::string::npos;
  }
  if (rule.field == "subject") {
    return !pattern.empty() && unicode::to_lower(facts.subject).find(pattern) != std::string::npos;
  }
  if (rule.field == "list") return facts.is_list;
  return false;
}

Result<std::optional<RuleFacts>> rule_facts_load(store::Connection& conn, std::int64_t message_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT from_addr, from_name, subject, to_addrs || ',' || cc_addrs, is_list FROM messages WHERE id = ?1"));
  st.bind(1, message_id);
  // A missing message is an empty optional inside a successful result, which keeps it distinct
  // from a database error.
  if (!TV_TRY(st.step())) return std::optional<RuleFacts>();
  RuleFacts f;
  f.from_addr = std::string(st.column_text(0));
  f.from_name = std::string(st.column_text(1));
  f.subject = std::string(st.column_text(2));
  f.recipients = std::string(st.column_text(3));
  f.is_list = st.column_int64(4) != 0;
  return std::optional<RuleFacts>(std::move(f));
}

}  // namespace torvelle::api
