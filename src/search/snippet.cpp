#include "search/snippet.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "lib/unicode.h"

namespace torvelle::search {
namespace {

constexpr std::size_t kSnippetTextChars = 200000;
constexpr std::size_t kBeforeChars = 50;
constexpr std::size_t kAfterChars = 110;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

char32_t strip_accent(char32_t c) {
  struct Range {
    char32_t from;
    char32_t to;
    char32_t base;
  };
  static constexpr Range kTable[] = {
      {0xE0, 0xE5, 'a'},   {0x101, 0x101, 'a'}, {0x103, 0x103, 'a'}, {0x105, 0x105, 'a'}, {0xE7, 0xE7, 'c'},
      {0x107, 0x107, 'c'}, {0x109, 0x109, 'c'}, {0x10B, 0x10B, 'c'}, {0x10D, 0x10D, 'c'}, {0xE8, 0xEB, 'e'},
      {0x113, 0x113, 'e'}, {0x117, 0x117, 'e'}, {0x119, 0x119, 'e'}, {0x11B, 0x11B, 'e'}, {0xEC, 0xEF, 'i'},
      {0x12B, 0x12B, 'i'}, {0x12F, 0x12F, 'i'}, {0x131, 0x131, 'i'}, {0xF1, 0xF1, 'n'},   {0x144, 0x144, 'n'},
      {0x146, 0x146, 'n'}, {0x148, 0x148, 'n'}, {0xF2, 0xF6, 'o'},   {0xF8, 0xF8, 'o'},   {0x14D, 0x14D, 'o'},
      {0x151, 0x151, 'o'}, {0xF9, 0xFC, 'u'},   {0x16B, 0x16B, 'u'}, {0x16F, 0x16F, 'u'}, {0x171, 0x171, 'u'},
      {0x173, 0x173, 'u'}, {0xFD, 0xFD, 'y'},   {0xFF, 0xFF, 'y'},   {0x10F, 0x10F, 'd'}, {0x111, 0x111, 'd'},
      {0x11F, 0x11F, 'g'}, {0x123, 0x123, 'g'}, {0x137, 0x137, 'k'}, {0x13A, 0x13A, 'l'}, {0x13C, 0x13C, 'l'},
      {0x13E, 0x13E, 'l'}, {0x142, 0x142, 'l'}, {0x155, 0x155, 'r'}, {0x159, 0x159, 'r'}, {0x15B, 0x15B, 's'},
      {0x15F, 0x15F, 's'}, {0x161, 0x161, 's'}, {0x219, 0x219, 's'}, {0x163, 0x163, 't'}, {0x165, 0x165, 't'},
      {0x21B, 0x21B, 't'}, {0x17A, 0x17A, 'z'}, {0x17C, 0x17C, 'z'}, {0x17E, 0x17E, 'z'},
  };
  for (const auto& r : kTable) {
    if (c >= r.from && c <= r.to) return r.base;
  }
  return c;
}

std::vector<char32_t> decode(std::string_view s, std::size_t max_chars) {
  std::vector<char32_t> out;
  std::size_t pos = 0;
  while (pos < s.size() && out.size() < max_chars) out.push_back(unicode::next_char(s, pos));
  return out;
}

std::string encode(const std::vector<char32_t>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) unicode::append_utf8(out, chars[i]);
  return out;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

namespace {

char32_t fold_slow(char32_t c) {
  char32_t lowered = c;
  if (c >= 'A' && c <= 'Z') {
    lowered = c - 'A' + 'a';
  } else if (c >= 0xC0 && c <= 0xDE) {
    if (c != 0xD7) lowered = c + 0x20;
  } else if (c > 0xFF) {
    lowered = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  }
  return strip_accent(lowered);
}

// Every character of a text is folded when a snippet is made, so the Latin letters, where mail
// text mostly is, come from a table of the slow path's answers.
constexpr char32_t kFoldTableSize = 0x250;
const std::array<char32_t, kFoldTableSize>& fold_table() {
  static const std::array<char32_t, kFoldTableSize> table = [] {
    std::array<char32_t, kFoldTableSize> t{};
    for (char32_t c = 0; c < kFoldTableSize; ++c) t[c] = fold_slow(c);
    return t;
  }();
  return table;
}

}  // namespace

char32_t search_fold_char(char32_t c) {
  if (c < kFoldTableSize) return fold_table()[c];
  return fold_slow(c);
}

std::optional<HitSpan> search_hit_locate(const std::vector<char32_t>& text, const std::vector<api::SearchTerm>& terms) {
  std::vector<char32_t> folded(text.size());
  std::transform(text.begin(), text.end(), folded.begin(), search_fold_char);
  std::optional<HitSpan> best;
  for (const auto& term : terms) {
    for (const auto& word : term.tokens) {
      std::vector<char32_t> needle = decode(word, word.size());
      for (auto& c : needle) c = search_fold_char(c);
      if (needle.empty() || needle.size() > folded.size()) continue;
      std::size_t last = folded.size() - needle.size();
      if (best) last = std::min(last, best->pos);
      for (std::size_t p = 0; p <= last; ++p) {
        if (best && p >= best->pos) break;
        if (folded[p] != needle[0]) continue;
        if (p > 0 && unicode::is_alphanumeric(text[p - 1])) continue;
        if (std::equal(needle.begin(), needle.end(), folded.begin() + static_cast<std::ptrdiff_t>(p))) {
          best = HitSpan{p, needle.size()};
          break;
        }
      }
    }
  }
  return best;
}

std::string collapse_spaces(const std::vector<char32_t>& chars) {
  std::string out;
  bool in_space = false;
  for (char32_t c : chars) {
    if (unicode::is_white_space(c)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      unicode::append_utf8(out, c);
      in_space = false;
    }
  }
  return out;
}

std::optional<Snippet> search_snippet(std::string_view text, const std::vector<api::SearchTerm>& terms) {
  const std::vector<char32_t> chars = decode(text, kSnippetTextChars);
  const auto hit = search_hit_locate(chars, terms);
  if (!hit) return std::nullopt;
  const std::size_t len = chars.size();
  const std::size_t a = hit->pos;
  std::size_t i = a + hit->len;
  while (i < len && unicode::is_alphanumeric(chars[i])) ++i;

  std::size_t d = a;
  if (a <= kBeforeChars) {
    d = 0;
  } else {
    for (std::size_t p = a - kBeforeChars; p < a; ++p) {
      if (unicode::is_white_space(chars[p - 1])) {
        d = p;
        break;
      }
    }
  }
  std::size_t e = i;
  if (i + kAfterChars >= len) {
    e = len;
  } else {
    for (std::size_t p = i + kAfterChars; p > i; --p) {
      if (unicode::is_white_space(chars[p])) {
        e = p;
        break;
      }
    }
  }

  Snippet s;
  const std::vector<char32_t> before_chars(chars.begin() + static_cast<std::ptrdiff_t>(d),
                                           chars.begin() + static_cast<std::ptrdiff_t>(a));
  s.before = std::string(trim_start(collapse_spaces(before_chars)));
  if (d != 0) s.before = std::string(kEllipsis) + s.before;
  s.hit = encode(chars, a, i);
  const std::vector<char32_t> after_chars(chars.begin() + static_cast<std::ptrdiff_t>(i),
                                          chars.begin() + static_cast<std::ptrdiff_t>(e));
  s.after = std::string(trim_end(collapse_spaces(after_chars)));
  if (e < len) s.after += kEllipsis;
  return s;
}

}  // namespace torvelle::search
