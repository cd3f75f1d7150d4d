// The SQL condition of a saved search over messages aliased `m`, and its counts. The condition
// holds the ids and day limits as decimal numbers and our fixed texts; every text that comes
// from the user (the full-text and sender words, which also arrive by state sync) is a named
// parameter whose value travels with the condition, and every caller binds those values
// (scope_bind). Parts keep their order: folder, full text, sender, flags, category, dates.
// Pure except saved_search_count, which runs on a connection the caller holds under the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::saved_searches {

struct SavedSearchCriteria {
  std::string text;
  std::string from;
  std::optional<std::int64_t> account_id;
  std::optional<std::int64_t> folder_id;
  bool unread = false;
  bool attachments = false;
  bool flagged = false;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> newer_days;
  std::optional<std::int64_t> older_days;
};

// A condition and the text values of its parameters, numbered from 901 up ("?901" the full-text
// match, "?902" and on the sender words) so they never meet the host statement's own.
inline constexpr std::string_view kMatchParam = "?901";
struct ScopeCondition {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> params;
};

// Binds every parameter of the condition that the statement holds.
void scope_bind(store::Statement& st, const ScopeCondition& condition);

// The sender name with Polish and some German and French letters replaced by their base letter,
// lowered.
const std::string& sender_name_fold_expr();
// One LIKE test of the folded sender name or the address against `param`, a named parameter
// whose value is sender_like_pattern of the word.
std::string sender_like_condition(std::string_view expr, std::string_view param);
std::string sender_like_pattern(std::string_view word);

ScopeCondition saved_search_condition_sql(const SavedSearchCriteria& criteria, bool gone, std::int64_t now);

struct SavedSearchCounts {
  std::optional<std::int64_t> total;  // count mode "all" only
  std::int64_t unread = 0;
};
Result<SavedSearchCounts> saved_search_count(store::Connection& conn, const ScopeCondition& condition,
                                             std::string_view count_mode, std::string_view unread_expr);

}  // namespace torvelle::saved_searches
