// Any bytes as a search text: the parse stays within its bounds, the MATCH operand is only quoted
// phrases joined by " AND " and an FTS5 table with the index's tokenizer accepts it, and the LIKE
// pattern finds the trimmed text literally.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/unicode.h"
#include "search/search_text.h"

namespace {

using torvelle::search::escape_like;
using torvelle::search::parse_search_query;
using torvelle::search::quote_fts_terms;

sqlite3* db() {
  static sqlite3* handle = [] {
    sqlite3* h = nullptr;
    if (sqlite3_open(":memory:", &h) != SQLITE_OK) std::abort();
    if (sqlite3_exec(h,
                     "CREATE VIRTUAL TABLE idx USING fts5(addrs, subject, body, tokenize = 'unicode61 "
                     "remove_diacritics 2'); INSERT INTO idx VALUES ('a', 'b', 'c');",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return h;
  }();
  return handle;
}

// Quoted phrases ("..." with "" inside), each optionally followed by *, joined by " AND ".
bool well_formed(std::string_view m) {
  std::size_t i = 0;
  while (true) {
    if (i >= m.size() || m[i] != '"') return false;
    ++i;
    while (true) {
      if (i >= m.size()) return false;
      if (m[i] == '"') {
        if (i + 1 < m.size() && m[i + 1] == '"') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
    if (i < m.size() && m[i] == '*') ++i;
    if (i == m.size()) return true;
    if (m.substr(i, 5) != " AND ") return false;
    i += 5;
  }
}

int count_rows(const char* sql, std::string_view param) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db(), sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  sqlite3_bind_text(st, 1, param.data(), static_cast<int>(param.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  int n = rc == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool prefix_all : {true, false}) {
    const auto terms = parse_search_query(text, prefix_all);
    if (terms.size() > torvelle::search::kSearchTermsMax) std::abort();
    for (const auto& t : terms) {
      if (t.tokens.empty()) std::abort();
      for (const auto& tok : t.tokens) {
        const auto n = torvelle::unicode::char_count(tok);
        if (n < 1 || n > torvelle::search::kSearchTokenChars) std::abort();
      }
    }
    const auto match = quote_fts_terms(terms);
    if (terms.empty() != !match) std::abort();
    if (!match) continue;
    if (!well_formed(*match)) std::abort();
    if (count_rows("SELECT count(*) FROM idx WHERE idx MATCH ?1", *match) < 0) std::abort();
  }

  // The pattern matches the trimmed text itself under ESCAPE '\', and every % or _ in it is
  // either one of the two outer wildcards or escaped.
  const std::string pattern = escape_like(text);
  if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%') std::abort();
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
      continue;
    }
    if (pattern[i] == '%' || pattern[i] == '_') std::abort();
  }
  const std::string trimmed(torvelle::unicode::trim(text));
  if (trimmed.find('\0') == std::string::npos && torvelle::unicode::is_valid_utf8(trimmed)) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db(), "SELECT ?1 LIKE ?2 ESCAPE '\\'", -1, &st, nullptr) != SQLITE_OK) std::abort();
    sqlite3_bind_text(st, 1, trimmed.data(), static_cast<int>(trimmed.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, pattern.data(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW || sqlite3_column_int(st, 0) != 1) std::abort();
    sqlite3_finalize(st);
  }
  return 0;
}
