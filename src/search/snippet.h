// The excerpt shown under a body or attachment hit of mail search, and the location of the
// first query word in a text. Matching folds every character to exactly one character (case and
// the Latin accents of search_fold_char's table), so positions in the folded text are positions
// in the original and the excerpt keeps the text's own letters. A word matches at a word start;
// its end need not be one. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_text.h"

namespace torvelle::search {

char32_t search_fold_char(char32_t c);

struct HitSpan {
  std::size_t pos = 0;
  std::size_t len = 0;
};
// The earliest hit of any word of the terms (a phrase gives each of its words); at one position
// the first word in query order wins.
std::optional<HitSpan> search_hit_locate(const std::vector<char32_t>& text, const std::vector<SearchTerm>& terms);

struct Snippet {
  std::string before;
  std::string hit;
  std::string after;
};
// About 50 characters before the hit and 110 after it, cut at white space, "…" where cut.
std::optional<Snippet> search_snippet(std::string_view text, const std::vector<SearchTerm>& terms);

// search_snippet for the texts of one query: the folded words and the scan's tables are made
// once instead of once per text.
class SnippetFinder {
 public:
  explicit SnippetFinder(const std::vector<SearchTerm>& terms);
  std::optional<Snippet> operator()(std::string_view text) const;

  // The excerpt from the first bytes of a text (`whole` when they are all of it), cut before the
  // first byte of a character. Unsettled when the rest of the text could change the answer: the
  // hit or the excerpt might reach past those bytes, or no hit is among them. A settled answer
  // is the one of the whole text.
  struct Prefix {
    bool settled = false;
    std::optional<Snippet> snippet;
  };
  // Where the scan of the bytes at hand stopped. Given again with more bytes of the same text
  // (the ones before and more), the scan goes on from there instead of from the start.
  struct Progress {
    std::size_t pos = 0;
    std::size_t index = 0;
    char32_t prev = 0;
  };
  Prefix on_prefix(std::string_view head, bool whole, Progress* progress = nullptr) const;

 private:
  struct Tables;
  std::shared_ptr<const Tables> tables_;
};

// Every run of white space as one blank.
std::string collapse_spaces(const std::vector<char32_t>& chars);

}  // namespace torvelle::search
