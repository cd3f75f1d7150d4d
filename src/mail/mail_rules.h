// Per-account mail rules: the stored rule (tables rules and rule_categories), the facts of a
// message that a rule tests, loading an account's active rules and the matcher.
// A rule tests one fact of a message against its normalised pattern (trimmed, lower-cased; empty
// for "list") and has at least one effect: a ticket priority, a move, a ticket, a flag, a label,
// mail categories. A rule whose folders are missing on this computer (sync_missing set) is
// inactive and never loaded. Every list of rules is ordered by position, then the sync key (NULL
// as empty text), then id.
// The functions take a connection the caller holds under the Store lock; they take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::mail {

// One stored rule. mail_rules_load fills the fields intake and the rule moves need (id, account,
// field, pattern, priority, move target, sources, create ticket, flag, label, categories); the
// readers of a whole row fill every field.
struct MailRule {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string field;    // "from", "domain", "name", "to", "subject" or "list"
  std::string pattern;  // normalised
  std::optional<std::int64_t> priority;
  std::optional<std::int64_t> move_to;  // folder id
  std::vector<std::int64_t> sources;    // folder ids; empty = the account's inbox
  std::optional<std::string> last_error;
  std::optional<std::int64_t> last_error_at;
  bool create_ticket = false;
  bool set_flag = false;
  std::optional<std::int64_t> set_label;  // 1..5
  bool from_other = false;
  std::vector<std::string> missing_folders;  // the missing move folder first, then the sources
  std::vector<std::int64_t> categories;      // mail category ids
};

// What a rule is tested against, from the message row: from_addr, from_name, subject, to_addrs
// and cc_addrs joined with one comma, is_list.
struct RuleFacts {
  std::string from_addr;
  std::string from_name;
  std::string subject;
  std::string recipients;
  bool is_list = false;
};

// The account's active rules in rule order.
Result<std::vector<MailRule>> mail_rules_load(store::Connection& conn, std::int64_t account_id);

// Whether the rule matches the message. "from" and "domain" compare exactly after lower-casing
// (the domain pattern without its leading at signs; an address without an at sign is its own
// domain), "name" is a substring test after fold_diacritics of both sides, "to" and "subject"
// substring tests after lower-casing; an empty pattern never matches those three. "list" matches
// mailing-list mail. An unknown kind never matches.
bool mail_rule_matches(const MailRule& rule, const RuleFacts& facts);

// The rule's facts of one stored message (the columns of the messages row), or none when the
// message does not exist.
Result<std::optional<RuleFacts>> rule_facts_load(store::Connection& conn, std::int64_t message_id);

}  // namespace torvelle::mail

namespace torvelle::mail {

inline constexpr std::size_t kMaxRulePattern = 500;
inline constexpr std::size_t kMaxRuleCategories = 50;

// Where a rule's mail goes and what it watches: the `options` argument of the rule commands
// (moveToFolderId, sourceFolderIds, createTicket).
struct RuleTargets {
  std::optional<std::int64_t> move_to;
  std::vector<std::int64_t> sources;
  bool create_ticket = false;
};

// The marks a rule gives matching mail: the `mail` argument of the rule commands (setFlag,
// setLabel, setCategories).
struct RuleMarks {
  bool set_flag = false;
  std::optional<std::int64_t> set_label;
  std::vector<std::int64_t> categories;
};

// A change of a stored rule: an absent member keeps the stored value; for priority, move target
// and label an inner none clears it; the lists replace the stored ones.
struct RulePatch {
  std::optional<std::string> field;
  std::optional<std::string> pattern;
  std::optional<std::optional<std::int64_t>> priority;
  std::optional<std::optional<std::int64_t>> move_to;
  std::optional<std::vector<std::int64_t>> sources;
  std::optional<bool> create_ticket;
  std::optional<bool> set_flag;
  std::optional<std::optional<std::int64_t>> set_label;
  std::optional<std::vector<std::int64_t>> categories;
};

JsonResult<RuleTargets> rule_targets_from_json(const Json& object);
JsonResult<RuleMarks> rule_marks_from_json(const Json& object);

// The folders a rule names that do not exist on this computer; stored in rules.sync_missing as
// {"move": path or null, "sources": [paths]}, NULL when it names none.
struct RuleMissing {
  std::optional<std::string> move;
  std::vector<std::string> sources;
  bool empty() const { return !move && sources.empty(); }
};
// NULL or unreadable text: nothing missing.
RuleMissing rule_missing_json(std::optional<std::string_view> text);
std::optional<std::string> rule_missing_to_json(const RuleMissing& missing);

// Replaces the rule's categories (duplicates ignored).
Status rule_categories_set(store::Connection& conn, std::int64_t rule_id, const std::vector<std::int64_t>& ids);

// The normalised pattern (trimmed, lower-cased; empty for "list"), or the first refusal: kind,
// empty pattern, length or control characters, priority 0..5, label 1..5, at most
// kMaxRuleCategories categories, at least one effect. `moves`: a move target is given or a
// missing move folder is still recorded.
Result<std::string> validate_mail_rule(std::string_view field, std::string_view pattern,
                                       std::optional<std::int64_t> priority, bool moves, bool create_ticket,
                                       const RuleMarks& marks);

// validate_mail_rule, then the move target and each source folder must be the account's, then
// each category must exist. Writes nothing; returns the normalised pattern.
Result<std::string> mail_rule_check(store::Connection& conn, std::int64_t account_id, std::string_view field,
                                    std::string_view pattern, std::optional<std::int64_t> priority,
                                    const RuleTargets& targets, const RuleMarks& marks, bool missing_move);

// The sixteen columns every reader of whole rules selects, in this order, from `rules r`.
extern const std::string_view kMailRuleColumns;
Result<MailRule> mail_rule_row_read(const store::Statement& row);

// "no such rule" when there is none.
Result<MailRule> mail_rule_get(store::Connection& conn, std::int64_t rule_id);
// The account's rules, active or not, in rule order.
Result<std::vector<MailRule>> mail_rules_list_load(store::Connection& conn, std::int64_t account_id);

// Creates the rule at the end of the account's list. The rule row and its categories are written
// in one transaction: a refusal or failure leaves nothing behind, so a retry cannot make a
// second rule.
Result<MailRule> mail_rule_insert(store::Connection& conn, std::int64_t account_id, std::string_view field,
                                  std::string_view pattern, std::optional<std::int64_t> priority,
                                  const RuleTargets& targets, const RuleMarks& marks);
// Updates a rule (one transaction, as for insert); clears its last error and its mark of coming
// from another computer; forgets the missing folders that the patch replaces.
Result<MailRule> mail_rule_save(store::Connection& conn, std::int64_t rule_id, const RulePatch& patch);

// {"id", "accountId", "field", "pattern", "priority", "moveToFolderId", "sourceFolderIds",
// "lastError", "lastErrorAt", "createTicket", "setFlag", "setLabel", "setCategories", "fromOther",
// "missingFolders"}
Json mail_rule_json(const MailRule& rule);

}  // namespace torvelle::mail
