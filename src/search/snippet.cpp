#include "search/snippet.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TORVELLE_SCAN_AVX2 1
#endif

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

std::optional<HitSpan> search_hit_locate(const std::vector<char32_t>& text, const std::vector<SearchTerm>& terms) {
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

namespace {

// The UTF-8 of a character beyond ASCII at `w`, as unicode::append_utf8 writes it (U+FFFD for a
// surrogate or a number beyond Unicode); the byte after it.
char* utf8_put_beyond_ascii(char* w, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x800) {
    *w++ = static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (c >> 12));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (c >> 18));
    *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  *w++ = static_cast<char>(0x80 | (c & 0x3F));
  return w;
}

// Room at the end of `out` for the UTF-8 of `chars` characters and `extra` bytes more; where the
// room starts. The caller writes into it and cuts `out` to what it wrote, which keeps the room
// for the `extra` bytes without growing the string again.
char* room_append(std::string& out, std::size_t chars, std::size_t extra) {
  const std::size_t start = out.size();
  out.resize(start + 4 * chars + extra);
  return out.data() + start;
}
void room_end(std::string& out, const char* end) { out.resize(static_cast<std::size_t>(end - out.data())); }

// collapse_spaces of chars[from, to), appended to `out`, with room for `extra` bytes after it.
void collapse_append(std::string& out, const char32_t* from, const char32_t* to, std::size_t extra = 0) {
  char* w = room_append(out, static_cast<std::size_t>(to - from), extra);
  bool in_space = false;
  for (; from != to; ++from) {
    const char32_t c = *from;
    if (unicode::is_white_space(c)) {
      if (!in_space) *w++ = ' ';
      in_space = true;
    } else {
      w = c < 0x80 ? (*w = static_cast<char>(c), w + 1) : utf8_put_beyond_ascii(w, c);
      in_space = false;
    }
  }
  room_end(out, w);
}

// chars[from, to) as UTF-8, appended to `out`.
void encode_append(std::string& out, const char32_t* from, const char32_t* to) {
  char* w = room_append(out, static_cast<std::size_t>(to - from), 0);
  for (; from != to; ++from) {
    const char32_t c = *from;
    w = c < 0x80 ? (*w = static_cast<char>(c), w + 1) : utf8_put_beyond_ascii(w, c);
  }
  room_end(out, w);
}

}  // namespace

std::string collapse_spaces(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  collapse_append(out, chars.data(), chars.data() + chars.size());
  return out;
}

namespace {

bool alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return unicode::is_alphanumeric(c);
}

// The first characters of a text, decoded only as far as they are asked for: an excerpt needs the
// text up to its hit and a little after it, not the whole body.
class LazyChars {
 public:
  // Room for an excerpt's window is made at once: most texts are asked for no more.
  LazyChars(std::string_view text, std::size_t max_chars) : text_(text), max_(max_chars) {
    chars_.reserve(kBeforeChars + kAfterChars + 96);
  }
  // Whether the text has at least `n` characters (within the limit); decodes up to there.
  bool reach(std::size_t n) {
    while (chars_.size() < n) {
      if (chars_.size() >= max_) return false;
      if (pos_ >= text_.size()) {
        ran_out_ = true;
        return false;
      }
      if (static_cast<unsigned char>(text_[pos_]) < 0x80) {
        // The run of ASCII bytes from here, as far as asked for, at once: each is a character.
        const std::size_t have = chars_.size();
        const std::size_t want = std::min({n, max_, have + (text_.size() - pos_)}) - have;
        std::size_t run = 1;
        while (run < want && static_cast<unsigned char>(text_[pos_ + run]) < 0x80) ++run;
        chars_.resize(have + run);
        for (std::size_t k = 0; k < run; ++k) chars_[have + k] = static_cast<unsigned char>(text_[pos_ + k]);
        pos_ += run;
      } else {
        chars_.push_back(unicode::next_char(text_, pos_));
      }
    }
    return true;
  }
  // Whether a reach() stopped at the end of the text rather than at the limit: on the first
  // bytes of a longer text, the rest might have answered it otherwise.
  bool ran_out() const { return ran_out_; }
  char32_t operator[](std::size_t i) const { return chars_[i]; }
  // The characters decoded so far; all of them (up to the limit) once reach() said no.
  const std::vector<char32_t>& chars() const { return chars_; }

 private:
  std::string_view text_;
  std::size_t max_;
  std::size_t pos_ = 0;
  std::vector<char32_t> chars_;
  bool ran_out_ = false;
};

using Needles = std::vector<std::vector<char32_t>>;

// The folded words of the terms, in query order.
Needles needles_of(const std::vector<SearchTerm>& terms) {
  Needles needles;
  for (const auto& term : terms) {
    for (const auto& word : term.tokens) {
      std::vector<char32_t> needle = decode(word, word.size());
      for (auto& c : needle) c = search_fold_char(c);
      if (!needle.empty()) needles.push_back(std::move(needle));
    }
  }
  return needles;
}

// search_hit_locate on a text decoded as the scan goes: position after position, the first word
// in query order that starts there.
std::optional<HitSpan> hit_locate_lazy(LazyChars& text, const Needles& needles) {
  for (std::size_t p = 0; text.reach(p + 1); ++p) {
    const char32_t first = search_fold_char(text[p]);
    bool word_start_known = false;
    for (const auto& needle : needles) {
      if (needle[0] != first) continue;
      if (!word_start_known) {
        if (p > 0 && alphanumeric(text[p - 1])) break;
        word_start_known = true;
      }
      if (!text.reach(p + needle.size())) continue;
      std::size_t k = 1;
      while (k < needle.size() && search_fold_char(text[p + k]) == needle[k]) ++k;
      if (k == needle.size()) return HitSpan{p, needle.size()};
    }
  }
  return std::nullopt;
}

// One well-formed UTF-8 sequence at `pos` as the decoder reads it; length 0 when the bytes there
// are not one.
struct Utf8Char {
  char32_t c = 0;
  std::size_t n = 0;
};
Utf8Char utf8_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t left = s.size() - pos;
  auto tail = [&](std::size_t i) { return i < left && (byte(pos + i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!tail(1)) return {};
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(pos + 1) & 0x3F)), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!tail(1) || !tail(2)) return {};
    const unsigned char b1 = byte(pos + 1);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return {};
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (byte(pos + 2) & 0x3F)), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return {};
    const unsigned char b1 = byte(pos + 1);
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return {};
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) |
                                  (byte(pos + 3) & 0x3F)),
            4};
  }
  return {};
}

// The hit and its byte offset.
struct Located {
  HitSpan span;
  std::size_t byte = 0;
};
// hit_locate_lazy straight on the bytes, which decodes a character only to see whether a word
// starts with it: most characters of a mail are ASCII and start none. Nothing, with `valid`
// false, once it meets bytes that are no well-formed UTF-8 (the decoding scan then reads them
// as the decoder does).
// The folded words of a query and the tables of the first letters of its words, made once for
// the texts of a page.
struct ScanTables {
  Needles needles;
  std::array<bool, 0x80> ascii_first{};
  // The two-byte characters (the Latin letters with accents among them) that fold to the first
  // letter of a word, by code point; those outside the fold table are left to the slow path.
  std::array<bool, 0x800> two_byte_first{};

  // The ASCII first letters as the few bytes v whose eight copies a word of eight bytes, each
  // byte with 0x20 set (lower case), is tested against: every first letter b has b | 0x20 among
  // them. Empty with `blocks` false when there would be too many to pay off.
  static constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  static constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::array<std::uint64_t, 4> block_values{};
  std::size_t block_count = 0;
  bool blocks = true;

  explicit ScanTables(Needles words) : needles(std::move(words)) {
    for (char32_t c = 0; c < 0x800; ++c) {
      bool first = c >= kFoldTableSize;
      for (const auto& needle : needles) first = first || search_fold_char(c) == needle[0];
      if (c < 0x80) {
        ascii_first[c] = first;
      } else {
        two_byte_first[c] = first;
      }
    }
    for (unsigned b = 0; b < 0x80 && blocks; ++b) {
      if (!ascii_first[b]) continue;
      const std::uint64_t v = (b | 0x20U) * kOnes;
      if (std::find(block_values.begin(), block_values.begin() + block_count, v) != block_values.begin() + block_count) continue;
      if (block_count == block_values.size()) {
        blocks = false;
      } else {
        block_values[block_count++] = v;
      }
    }
#if defined(__SSE2__)
    leads_collect();
#endif
  }

#if defined(__SSE2__)
  // The lead bytes 0xC2 to 0xC8 of two-byte characters that may start a word (those from 0xC9
  // on lead characters beyond the fold table, which always may).
  std::array<unsigned char, 7> first_leads{};
  std::size_t first_lead_count = 0;

  // What the character after a word's first one must be for the word to start there. ASCII folds
  // to ASCII only, so a byte of 0x80 or more always may; an ASCII byte may when it folds to the
  // word's second letter: a letter in either case, any other byte as it is.
  struct Second {
    enum Kind : unsigned char { Any, Letter, Exact, BeyondAscii } kind = Any;
    unsigned char byte = 0;
    bool operator==(const Second&) const = default;
  };
  static Second second_of(const std::vector<char32_t>& needle) {
    if (needle.size() < 2) return {};
    const char32_t c = needle[1];
    if (c >= 0x80) return {Second::BeyondAscii, 0};
    if (c >= 'a' && c <= 'z') return {Second::Letter, static_cast<unsigned char>(c)};
    return {Second::Exact, static_cast<unsigned char>(c)};
  }
  // The ASCII first letters (as byte | 0x20, like block_values) with what may follow each.
  struct Pair {
    unsigned char first;
    Second second;
  };
  static constexpr std::size_t kMaxPairs = 8;
  std::array<Pair, kMaxPairs> pairs{};
  std::size_t pair_count = 0;
  // What may follow a two-byte first letter: the second letters of all words (a few at most).
  std::array<Second, kMaxPairs> lead_seconds{};
  std::size_t lead_second_count = 0;

  void leads_collect() {
    for (unsigned lead = 0xC2; lead <= 0xC8; ++lead) {
      bool first = false;
      for (unsigned low = 0; low < 0x40; ++low) first = first || two_byte_first[((lead & 0x1F) << 6) | low];
      if (first) first_leads[first_lead_count++] = static_cast<unsigned char>(lead);
    }
    bool any_second = false;
    for (const auto& needle : needles) {
      const Second second = second_of(needle);
      if (second.kind == Second::Any) {
        any_second = true;
      } else if (std::find(lead_seconds.begin(), lead_seconds.begin() + lead_second_count, second) ==
                 lead_seconds.begin() + lead_second_count) {
        if (lead_second_count == lead_seconds.size()) {
          any_second = true;
        } else {
          lead_seconds[lead_second_count++] = second;
        }
      }
    }
    if (any_second) {
      lead_seconds[0] = Second{};
      lead_second_count = 1;
    }
    bool too_many = false;
    for (const auto& needle : needles) {
      const Second second = second_of(needle);
      for (unsigned b = 0; b < 0x80; ++b) {
        if (search_fold_char(b) != needle[0]) continue;
        const Pair pair{static_cast<unsigned char>(b | 0x20U), second};
        bool known = false;
        for (std::size_t i = 0; i < pair_count; ++i) {
          known = known || (pairs[i].first == pair.first && pairs[i].second == pair.second);
        }
        if (known) continue;
        if (pair_count == pairs.size()) {
          too_many = true;
        } else {
          pairs[pair_count++] = pair;
        }
      }
    }
    if (too_many) {
      // Then only the first letters, each followed by anything.
      pair_count = 0;
      for (std::size_t i = 0; i < block_count; ++i) {
        pairs[pair_count++] = Pair{static_cast<unsigned char>(block_values[i] & 0xFF), Second{}};
      }
    }
    vectors_make();
  }

  // The vectors chunk_stops compares with, made once: for each pair its first letter and the
  // test of the next byte, (next | or_bits) == value, which every byte passes for Any (0xFF,
  // 0xFF) and no ASCII byte for BeyondAscii (0, 0x80); bytes of 0x80 or more pass always.
  struct Follow {
    __m128i or_bits;
    __m128i value;
  };
  static Follow follow_of(Second s) {
    switch (s.kind) {
      case Second::Any:
        return {_mm_set1_epi8(static_cast<char>(0xFF)), _mm_set1_epi8(static_cast<char>(0xFF))};
      case Second::BeyondAscii:
        return {_mm_setzero_si128(), _mm_set1_epi8(static_cast<char>(0x80))};
      case Second::Letter:
        return {_mm_set1_epi8(0x20), _mm_set1_epi8(static_cast<char>(s.byte))};
      case Second::Exact:
        break;
    }
    return {_mm_setzero_si128(), _mm_set1_epi8(static_cast<char>(s.byte))};
  }
  __m128i pair_first_v[kMaxPairs]{};
  Follow pair_follow_v[kMaxPairs]{};
  __m128i lead_v[7]{};
  Follow lead_follow_v[kMaxPairs]{};

  void vectors_make() {
    for (std::size_t i = 0; i < pair_count; ++i) {
      pair_first_v[i] = _mm_set1_epi8(static_cast<char>(pairs[i].first));
      pair_follow_v[i] = follow_of(pairs[i].second);
    }
    for (std::size_t i = 0; i < first_lead_count; ++i) lead_v[i] = _mm_set1_epi8(static_cast<char>(first_leads[i]));
    for (std::size_t i = 0; i < lead_second_count; ++i) lead_follow_v[i] = follow_of(lead_seconds[i]);
  }

  static std::uint32_t mask_of(__m128i x) { return static_cast<std::uint32_t>(_mm_movemask_epi8(x)); }
  // The bytes of `v` from `from` to `from + span`, as bytes of 0xFF (and 0 for the others).
  static __m128i in_range(__m128i v, unsigned char from, unsigned char span) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(from)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(span))), d);
  }
  static __m128i follows(__m128i next, __m128i next_high, const Follow& f) {
    return _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(next, f.or_bits), f.value), next_high);
  }

  // Of sixteen bytes, those the scan must look at one by one (bit i for byte i): a first letter
  // of a word in ASCII or the lead byte of a two-byte character that may start one, each only
  // where a word may start (not after an ASCII letter or digit) and the next character may
  // continue one of the words; and every byte that is not part of plain ASCII or of a
  // well-formed two-byte character within the sixteen. `cont` gets the continuation bytes. The
  // byte before the sixteen and the two after them are read as well.
  std::uint32_t chunk_stops(const unsigned char* at, std::uint32_t& cont) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const std::uint32_t high = mask_of(v);
    cont = mask_of(_mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80))));
    const std::uint32_t lead2 = mask_of(in_range(v, 0xC2, 0xDF - 0xC2));
    std::uint32_t stops = (high & ~cont & ~lead2) | (cont & ~(lead2 << 1)) | (lead2 & ~(cont >> 1));
    stops |= lead2 & mask_of(in_range(v, 0xC9, 0xDF - 0xC9));

    const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
    const __m128i after_alnum =
        _mm_or_si128(in_range(_mm_or_si128(prev, _mm_set1_epi8(0x20)), 'a', 'z' - 'a'), in_range(prev, '0', '9' - '0'));

    __m128i firsts = _mm_setzero_si128();
    if (first_lead_count > 0) {
      __m128i leads = _mm_setzero_si128();
      for (std::size_t i = 0; i < first_lead_count; ++i) leads = _mm_or_si128(leads, _mm_cmpeq_epi8(v, lead_v[i]));
      const __m128i next2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
      const __m128i next2_high = _mm_cmplt_epi8(next2, _mm_setzero_si128());
      __m128i follow = _mm_setzero_si128();
      for (std::size_t i = 0; i < lead_second_count; ++i) {
        follow = _mm_or_si128(follow, follows(next2, next2_high, lead_follow_v[i]));
      }
      firsts = _mm_and_si128(leads, follow);
    }
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i next_high = _mm_cmplt_epi8(next, _mm_setzero_si128());
    for (std::size_t i = 0; i < pair_count; ++i) {
      firsts = _mm_or_si128(
          firsts, _mm_and_si128(_mm_cmpeq_epi8(lower, pair_first_v[i]), follows(next, next_high, pair_follow_v[i])));
    }
    stops |= mask_of(_mm_andnot_si128(after_alnum, firsts));
    return stops & 0xFFFF;
  }
#endif

#if defined(TORVELLE_SCAN_AVX2)
  // Whether the processor runs chunk_stops32: the program is built for the baseline instruction
  // set, on which SSE2 is the widest there surely is.
  bool wide = avx2_there();
  static bool avx2_there() {
    static const bool there = __builtin_cpu_supports("avx2") != 0;
    return there;
  }

  // chunk_stops on thirty-two bytes (bit i for byte i), the same test byte by byte: the byte
  // before them and the two after them are read as well.
#define TORVELLE_AVX2 __attribute__((target("avx2")))
  TORVELLE_AVX2 static __m256i load32(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  TORVELLE_AVX2 static std::uint32_t mask32(__m256i x) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(x)); }
  TORVELLE_AVX2 static __m256i splat(const __m128i& x) { return _mm256_broadcastsi128_si256(x); }
  TORVELLE_AVX2 static __m256i in_range32(__m256i v, unsigned char from, unsigned char span) {
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(from)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(static_cast<char>(span))), d);
  }
  TORVELLE_AVX2 static __m256i follows32(__m256i next, __m256i next_high, const Follow& f) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(next, splat(f.or_bits)), splat(f.value)), next_high);
  }
  TORVELLE_AVX2 std::uint32_t chunk_stops32(const unsigned char* at, std::uint32_t& cont) const {
    const __m256i v = load32(at);
    const std::uint32_t high = mask32(v);
    cont = mask32(_mm256_cmpeq_epi8(_mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                                    _mm256_set1_epi8(static_cast<char>(0x80))));
    const std::uint32_t lead2 = mask32(in_range32(v, 0xC2, 0xDF - 0xC2));
    std::uint32_t stops = (high & ~cont & ~lead2) | (cont & ~(lead2 << 1)) | (lead2 & ~(cont >> 1));
    stops |= lead2 & mask32(in_range32(v, 0xC9, 0xDF - 0xC9));

    const __m256i prev = load32(at - 1);
    const __m256i after_alnum = _mm256_or_si256(in_range32(_mm256_or_si256(prev, _mm256_set1_epi8(0x20)), 'a', 'z' - 'a'),
                                                in_range32(prev, '0', '9' - '0'));

    __m256i firsts = _mm256_setzero_si256();
    if (first_lead_count > 0) {
      __m256i leads = _mm256_setzero_si256();
      for (std::size_t i = 0; i < first_lead_count; ++i) leads = _mm256_or_si256(leads, _mm256_cmpeq_epi8(v, splat(lead_v[i])));
      const __m256i next2 = load32(at + 2);
      const __m256i next2_high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), next2);
      __m256i follow = _mm256_setzero_si256();
      for (std::size_t i = 0; i < lead_second_count; ++i) {
        follow = _mm256_or_si256(follow, follows32(next2, next2_high, lead_follow_v[i]));
      }
      firsts = _mm256_and_si256(leads, follow);
    }
    const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i next = load32(at + 1);
    const __m256i next_high = _mm256_cmpgt_epi8(_mm256_setzero_si256(), next);
    for (std::size_t i = 0; i < pair_count; ++i) {
      firsts = _mm256_or_si256(firsts, _mm256_and_si256(_mm256_cmpeq_epi8(lower, splat(pair_first_v[i])),
                                                        follows32(next, next_high, pair_follow_v[i])));
    }
    return stops | mask32(_mm256_andnot_si256(after_alnum, firsts));
  }
#undef TORVELLE_AVX2
#endif

  // Whether eight ASCII bytes may hold a first letter of a word.
  bool block_may_start(std::uint64_t w) const {
    const std::uint64_t lower = w | (0x20 * kOnes);
    for (std::size_t i = 0; i < block_count; ++i) {
      const std::uint64_t x = lower ^ block_values[i];
      if (((x - kOnes) & ~x & kHigh) != 0) return true;
    }
    return false;
  }
};

#if defined(__SSE2__)
// The bits set, without the library call that a build for the baseline instruction set makes of
// a population count.
std::size_t bits_set32(std::uint32_t x) {
  x = x - ((x >> 1) & 0x55555555U);
  x = (x & 0x33333333U) + ((x >> 2) & 0x33333333U);
  x = (x + (x >> 4)) & 0x0F0F0F0FU;
  return (x * 0x01010101U) >> 24;
}
#endif

// `ran_out` tells that the scan met the end of the text before the limit; it then stops, with
// `from` where a scan of a longer text with the same start goes on: at the end, or at the word
// start whose comparison the end cut short. The scan starts at `from`.
using Progress = SnippetFinder::Progress;
std::optional<Located> hit_locate_bytes(std::string_view text, const ScanTables& tables, bool& valid, bool& ran_out,
                                        Progress& from) {
  const Needles& needles = tables.needles;
  const auto& ascii_first = tables.ascii_first;
  const auto& two_byte_first = tables.two_byte_first;
  valid = true;
  char32_t prev = from.prev;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = from.pos;
  for (std::size_t index = from.index; pos < size && index < kSnippetTextChars; ++index) {
    // Most characters start no word of the query, either no first letter of a word or one inside
    // a word: step over a run of them, ASCII and well-formed two-byte ones, without the general
    // decoder. The rest of the loop sees the character the run stops at.
    {
      std::size_t p = pos;
      std::size_t k = index;
      char32_t last = prev;
      while (p < size && k < kSnippetTextChars) {
        const unsigned char b = bytes[p];
#if defined(__SSE2__)
        // Up to sixteen bytes at once, or thirty-two where the processor has AVX2: the plain ones
        // before the first the scan must look at (the test reads one byte before them and two
        // after).
        if (tables.blocks && p >= 1 && p + 18 <= size && k + 16 <= kSnippetTextChars) {
          std::uint32_t cont = 0;
          std::uint32_t stops = 0;
          unsigned width = 16;
#if defined(TORVELLE_SCAN_AVX2)
          if (tables.wide && p + 34 <= size && k + 32 <= kSnippetTextChars) {
            stops = tables.chunk_stops32(bytes + p, cont);
            width = 32;
          } else {
            stops = tables.chunk_stops(bytes + p, cont);
          }
#else
          stops = tables.chunk_stops(bytes + p, cont);
#endif
          const unsigned plain = stops == 0 ? width : static_cast<unsigned>(__builtin_ctz(stops));
          if (plain > 0) {
            k += bits_set32(~cont & static_cast<std::uint32_t>((std::uint64_t{1} << plain) - 1));
            p += plain;
            last = bytes[p - 1] < 0x80 ? bytes[p - 1]
                                       : static_cast<char32_t>(((bytes[p - 2] & 0x1F) << 6) | (bytes[p - 1] & 0x3F));
            continue;
          }
        }
#endif
        if (b < 0x80) {
          // Eight ASCII bytes none of which is a first letter of a word are stepped over at once.
          if (tables.blocks && p + 8 <= size && k + 8 <= kSnippetTextChars) {
            std::uint64_t w = 0;
            std::memcpy(&w, bytes + p, 8);
            if ((w & ScanTables::kHigh) == 0 && !tables.block_may_start(w)) {
              p += 8;
              k += 8;
              last = bytes[p - 1];
              continue;
            }
          }
          if (ascii_first[b] && (k == 0 || !alphanumeric(last))) break;
          last = b;
          ++p;
        } else if (b >= 0xC2 && b <= 0xDF && p + 1 < size && (bytes[p + 1] & 0xC0) == 0x80) {
          const auto c = static_cast<char32_t>(((b & 0x1F) << 6) | (bytes[p + 1] & 0x3F));
          if (two_byte_first[c]) break;
          last = c;
          p += 2;
        } else {
          break;
        }
        ++k;
      }
      if (p != pos) {
        prev = last;
        index = k;
        pos = p;
        if (index >= kSnippetTextChars) break;
        if (pos >= size) {
          ran_out = true;
          from = Progress{pos, index, prev};
          return std::nullopt;
        }
      }
    }
    const Utf8Char at = utf8_at(text, pos);
    if (at.n == 0) {
      valid = false;
      return std::nullopt;
    }
    bool candidate = at.c < 0x80 && ascii_first[at.c];
    char32_t first = 0;
    if (at.c >= 0x80 || candidate) {
      first = search_fold_char(at.c);
      for (const auto& needle : needles) candidate = candidate || needle[0] == first;
    }
    if (candidate && !(index > 0 && alphanumeric(prev))) {
      for (const auto& needle : needles) {
        if (needle[0] != first) continue;
        std::size_t k = 1;
        for (std::size_t q = pos + at.n; k < needle.size(); ++k) {
          if (index + k >= kSnippetTextChars) break;
          if (q >= text.size()) {
            ran_out = true;
            from = Progress{pos, index, prev};
            return std::nullopt;
          }
          const Utf8Char next = utf8_at(text, q);
          if (next.n == 0) {
            valid = false;
            return std::nullopt;
          }
          if (search_fold_char(next.c) != needle[k]) break;
          q += next.n;
        }
        if (k == needle.size()) return Located{HitSpan{index, needle.size()}, pos};
      }
    }
    prev = at.c;
    pos += at.n;
    from = Progress{pos, index + 1, prev};
  }
  if (pos >= size) ran_out = true;
  return std::nullopt;
}

// The excerpt around a hit at `a` (an index into `chars`, whose first character is the text's
// character `base`).
Snippet snippet_around(LazyChars& chars, std::size_t base, std::size_t a, std::size_t hit_len) {
  std::size_t i = a + hit_len;
  while (chars.reach(i + 1) && alphanumeric(chars[i])) ++i;

  std::size_t d = a;
  if (base + a <= kBeforeChars) {
    d = 0;
  } else {
    for (std::size_t p = a - kBeforeChars; p < a; ++p) {
      if (unicode::is_white_space(chars[p - 1])) {
        d = p;
        break;
      }
    }
  }
  // The text goes on past the excerpt's longest end exactly when it has that one more character.
  const bool cut_after = chars.reach(i + kAfterChars + 1);
  std::size_t e = i;
  if (!cut_after) {
    e = chars.chars().size();
  } else {
    for (std::size_t p = i + kAfterChars; p > i; --p) {
      if (unicode::is_white_space(chars[p])) {
        e = p;
        break;
      }
    }
  }

  // White space at the start of the text before the hit and at the end of the one after it
  // would collapse to a blank that the excerpt drops: it is left out of the collapse instead.
  const char32_t* all = chars.chars().data();
  const char32_t* before_from = all + d;
  while (before_from != all + a && unicode::is_white_space(*before_from)) ++before_from;
  const char32_t* after_to = all + e;
  while (after_to != all + i && unicode::is_white_space(after_to[-1])) --after_to;
  Snippet s;
  if (base + d != 0) s.before = kEllipsis;
  collapse_append(s.before, before_from, all + a);
  encode_append(s.hit, all + a, all + i);
  collapse_append(s.after, all + i, after_to, kEllipsis.size());
  if (cut_after) s.after += kEllipsis;
  return s;
}

}  // namespace

struct SnippetFinder::Tables : ScanTables {
  using ScanTables::ScanTables;
};

SnippetFinder::SnippetFinder(const std::vector<SearchTerm>& terms)
    : tables_(std::make_shared<const Tables>(needles_of(terms))) {}

SnippetFinder::Prefix SnippetFinder::on_prefix(std::string_view head, bool whole, Progress* progress) const {
  const Needles& needles = tables_->needles;
  if (needles.empty()) return {true, std::nullopt};
  bool valid = true;
  bool ran_out = false;
  Progress from_start;
  Progress& from = progress != nullptr ? *progress : from_start;
  // What the bytes at hand answer stands when nothing past them was asked for: the scan found a
  // hit and neither it nor the excerpt reached the end of them.
  auto settle = [&](std::optional<Snippet> s, const LazyChars& chars) -> Prefix {
    const bool settled = whole || (s && !ran_out && !chars.ran_out());
    return {settled, settled ? std::move(s) : std::nullopt};
  };
  if (const auto hit = hit_locate_bytes(head, *tables_, valid, ran_out, from)) {
    // Well-formed up to the hit: the window starts one character before the 50 in front of it.
    const std::size_t back = std::min(hit->span.pos, kBeforeChars + 1);
    std::size_t start = hit->byte;
    for (std::size_t k = 0; k < back; ++k) {
      do {
        --start;
      } while (start > 0 && (static_cast<unsigned char>(head[start]) & 0xC0) == 0x80);
    }
    const std::size_t base = hit->span.pos - back;
    LazyChars chars(head.substr(start), kSnippetTextChars - base);
    auto s = snippet_around(chars, base, back, hit->span.len);
    return settle(std::move(s), chars);
  }
  if (valid) return {whole || !ran_out, std::nullopt};
  ran_out = false;
  LazyChars chars(head, kSnippetTextChars);
  const auto hit = hit_locate_lazy(chars, needles);
  if (!hit) return {whole || !chars.ran_out(), std::nullopt};
  auto s = snippet_around(chars, 0, hit->pos, hit->len);
  return settle(std::move(s), chars);
}

std::optional<Snippet> SnippetFinder::operator()(std::string_view text) const { return on_prefix(text, true).snippet; }

std::optional<Snippet> search_snippet(std::string_view text, const std::vector<SearchTerm>& terms) {
  return SnippetFinder(terms)(text);
}

}  // namespace torvelle::search
