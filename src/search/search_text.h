// The search-text routines every search box shares. parse_search_query cuts what the user typed
// into terms whose tokens are the ones the full-text index stores (ł folded as the index folds
// it, lower-cased, split at the characters that are neither letters nor digits); quote_fts_terms
// turns the terms into an FTS5 MATCH operand in which every token is a quoted string, so no
// operator the user typed (NEAR, OR, NOT, ^, a column filter, a stray quote) stays live; and
// escape_like turns the whole text into a LIKE pattern for ESCAPE '\' that finds it literally.
// The results are always bound as parameters, never formatted into SQL.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::search {

struct SearchTerm {
  std::vector<std::string> tokens;  // lower-cased, at most 64 characters each; never empty
  std::string text;                 // the word as typed, or the phrase trimmed
  bool prefix = false;              // the last token matches as a prefix
  bool phrase = false;              // came from between double quotes
};

inline constexpr std::size_t kSearchTextChars = 500;
inline constexpr std::size_t kSearchTermsMax = 12;
inline constexpr std::size_t kSearchTokenChars = 64;

// At most kSearchTermsMax terms from the first kSearchTextChars characters. `prefix_all`:
// every non-phrase term is a prefix term (search as you type); false: only a last word the user
// is still typing (no trailing space or quote, at least two characters).
std::vector<SearchTerm> parse_search_query(std::string_view text, bool prefix_all);

// "tok tok"* AND "tok" ...; nothing for no terms.
std::optional<std::string> quote_fts_terms(const std::vector<SearchTerm>& terms);

// "%" + the trimmed text with \, % and _ escaped by "\" + "%".
std::string escape_like(std::string_view text);

}  // namespace torvelle::search
