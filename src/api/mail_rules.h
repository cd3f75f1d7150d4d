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

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::api {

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

}  // namespace torvelle::api
