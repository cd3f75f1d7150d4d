#include "search/search_text.h"

#include "lib/unicode.h"
#include "store/fts.h"

namespace torvelle::search {

namespace {

// Combining marks sit inside a word: the index's tokenizer keeps them in the token (and then
// drops them as diacritics), so "e" + U+0301 must not split a word here either; nor do the other
// characters that tokenizer keeps in a word (store::index_token_char). Splitting where the index
// does not would look for two words where it holds one. Keeping a character that the index
// splits at costs nothing: the index's tokenizer splits the quoted token there again, into a
// phrase of the words it holds.
bool is_token_char(char32_t c) {
  return unicode::is_alphanumeric(c) || unicode::is_combining_mark(c) || store::index_token_char(c);
}

// The tokens of one piece of text, as the index would store them.
std::vector<std::string> tokens_of(std::string_view raw) {
  const std::string folded = store::index_fold(raw);
  std::vector<std::string> out;
  std::string part;
  auto flush = [&] {
    // A run of marks or of the other characters the index keeps in words alone (no letter or
    // digit) is no token.
    bool has_alnum = false;
    for (std::size_t p = 0; p < part.size();) {
      if (unicode::is_alphanumeric(unicode::next_char(part, p))) {
        has_alnum = true;
        break;
      }
    }
    if (has_alnum) {
      std::string lower = unicode::to_lower(part);
      out.emplace_back(unicode::cut_chars(lower, kSearchTokenChars));
    }
    part.clear();
  };
  for (std::size_t pos = 0; pos < folded.size();) {
    const char32_t c = unicode::next_char(folded, pos);
    if (is_token_char(c)) {
      unicode::append_utf8(part, c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

}  // namespace

std::vector<SearchTerm> parse_search_query(std::string_view text, bool prefix_all) {
  const std::string_view kept = unicode::cut_chars(text, kSearchTextChars);

  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= kept.size(); ++i) {
    if (i == kept.size() || kept[i] == '"') {
      pieces.push_back(kept.substr(start, i - start));
      start = i + 1;
    }
  }

  std::vector<SearchTerm> terms;
  const std::size_t n = pieces.size();
  for (std::size_t i = 0; i < n; ++i) {
    const bool phrase = i % 2 == 1 && (n % 2 == 1 || i + 1 != n);
    if (phrase) {
      auto tokens = tokens_of(pieces[i]);
      if (!tokens.empty()) terms.push_back({std::move(tokens), std::string(unicode::trim(pieces[i])), false, true});
      continue;
    }
    const std::string_view piece = pieces[i];
    std::size_t pos = 0;
    std::size_t word_start = 0;
    bool in_word = false;
    auto take = [&](std::size_t end) {
      const std::string_view word = piece.substr(word_start, end - word_start);
      auto tokens = tokens_of(word);
      if (!tokens.empty()) terms.push_back({std::move(tokens), std::string(word), false, false});
    };
    while (pos < piece.size()) {
      const std::size_t at = pos;
      const char32_t c = unicode::next_char(piece, pos);
      if (unicode::is_white_space(c)) {
        if (in_word) take(at);
        in_word = false;
      } else if (!in_word) {
        in_word = true;
        word_start = at;
      }
    }
    if (in_word) take(piece.size());
  }
  if (terms.size() > kSearchTermsMax) terms.resize(kSearchTermsMax);

  if (prefix_all) {
    for (auto& t : terms)
      if (!t.phrase) t.prefix = true;
  } else if (!terms.empty() && !kept.empty()) {
    char32_t last = 0;
    for (std::size_t pos = 0; pos < kept.size();) last = unicode::next_char(kept, pos);
    SearchTerm& t = terms.back();
    if (!unicode::is_white_space(last) && last != U'"' && !t.phrase && unicode::char_count(t.tokens.back()) >= 2) {
      t.prefix = true;
    }
  }
  return terms;
}

std::optional<std::string> quote_fts_terms(const std::vector<SearchTerm>& terms) {
  if (terms.empty()) return std::nullopt;
  std::string out;
  for (const auto& t : terms) {
    if (!out.empty()) out += " AND ";
    out += '"';
    for (std::size_t i = 0; i < t.tokens.size(); ++i) {
      if (i > 0) out += ' ';
      for (char ch : t.tokens[i]) {
        if (ch == '"') out += '"';
        out += ch;
      }
    }
    out += '"';
    if (t.prefix) out += '*';
  }
  return out;
}

std::string escape_like(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  std::string out = "%";
  out.reserve(trimmed.size() + 8);
  for (char ch : trimmed) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  out += '%';
  return out;
}

}  // namespace torvelle::search
