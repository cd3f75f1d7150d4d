// Unicode helpers over ICU. Character limits in this program count Unicode scalar values, never
// bytes; case folding for matching uses full lower-casing in the root locale. Invalid UTF-8 is
// read as U+FFFD per maximal ill-formed subsequence. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The UTF-8 codec (next_char, append_utf8, char_count, cut_chars, is_valid_utf8, ...) is the texts'
// own, on the ground floor; every user of this header has it too.
#include "i18n/utf8.h"

namespace torvelle::unicode {

// The Unicode White_Space property; ASCII and the characters up to U+167F (of which only U+0085
// and U+00A0 are white space) are told here, without the property table, since excerpts and
// trims ask it of every character of a text.
bool white_space_beyond_ascii(char32_t c);
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  if (c < 0x1680) return c == 0x85 || c == 0xA0;
  return white_space_beyond_ascii(c);
}
// Holds a character of the White_Space property anywhere.
bool has_white_space(std::string_view s);
// The runs of characters between Unicode white space, as views into `s`.
std::vector<std::string_view> white_space_words(std::string_view s);
// Full lower-casing (u_strToLower, root locale); "İ" becomes "i̇", "ẞ" becomes "ß".
std::string to_lower(std::string_view s);
// The first character replaced by its full upper-case mapping (root locale), which may be
// longer than one character ("ß" becomes "SS"); the rest stays as it is.
std::string capitalize_first(std::string_view text);
// A to Z become a to z; every other byte stays (protocol words, header names, addresses).
std::string ascii_lower(std::string_view s);
// a to z become A to Z; every other byte stays.
std::string ascii_upper(std::string_view s);
// Equal when compared with A to Z folded: protocol keywords, parameter names.
bool ascii_iequals(std::string_view a, std::string_view b);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Trims Unicode white space at the start.
std::string_view trim_start(std::string_view s);
// Alphabetic (the Unicode property, letters of every script) or numeric (a decimal digit, letter
// number or other number). Not u_isalnum, which knows no numbers beyond the decimal digits.
bool is_alphanumeric(char32_t c);
// A combining mark (general category Mn, Mc or Me).
bool is_combining_mark(char32_t c);
// Lower-cases the text (full mapping) and replaces the accented Latin letters by their base
// letters (ą to a, ł to l, ß to s, ...); every other character stays. For matching names
// regardless of case and accents. Never trims.
std::string fold_diacritics(std::string_view s);

// Domain names after UTS #46 (IDNA compatibility processing, one shared ICU instance).
// idna_to_ascii: the A-label form, or none when a label is refused (empty labels, bad hyphens,
// disallowed characters). idna_to_unicode: the U-label form; a label that does not convert is
// left as it was, so equal input always gives equal output.
std::optional<std::string> idna_to_ascii(std::string_view domain);
std::string idna_to_unicode(std::string_view domain);

}  // namespace torvelle::unicode
