// Mail search: messages of the open profile found by a free-text query over the full-text index
// (addresses, subject, body) and the extracted attachment texts, in four tiers (address, subject,
// body, attachment), newest first within a tier, paged by a keyset cursor that remembers the
// tier. A single word of three or more characters that no address in scope holds as a word is
// looked for as a substring of the four address columns instead (the middle of a domain name).
// Only integers and fixed texts are written into the statements: the MATCH operands come from
// quote_fts_terms and the LIKE pattern from escape_like, and both are bound.
// mail_search_run works on a connection whose Store lock the caller holds; mail_search is the
// command, which holds the lock for the whole search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "search/filters.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::search {

struct SearchCursor {
  std::uint8_t tier = 0;
  std::int64_t date = 0;
  std::int64_t id = 0;
};

struct SearchOptions {
  MailFilter filter;
  bool include_trash = false;
  std::optional<std::int64_t> limit;
  std::optional<SearchCursor> after;
};

Result<SearchOptions> search_options_from_json(const Json& value);

inline constexpr std::int64_t kSearchPageMax = 500;

Result<Json> mail_search_run(store::Connection& conn, std::string_view query, const SearchOptions& options);
Result<Json> mail_search(store::Store& store, std::string query, Json options);

// Ids as decimal texts, in order, for SQL id lists.
template <class T>
std::vector<std::string> ids_to_texts(const std::vector<T>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(std::to_string(r.id));
  return out;
}

using BoundValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::byte>>;
// Column 0 of the first row, with `values` bound to ?1, ?2, ...; a count of values other than the
// statement's parameter count is the database layer's range error.
Result<std::int64_t> count_query_bound(store::Connection& conn, std::string_view sql,
                                       const std::vector<BoundValue>& values);

}  // namespace torvelle::search
