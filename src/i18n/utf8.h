// The UTF-8 codec: scalar values read from and written to UTF-8, counted and cut. Character limits
// in this program count Unicode scalar values, never bytes; invalid UTF-8 is read as U+FFFD per
// maximal ill-formed subsequence, so every byte belongs to exactly one character and a cut never
// splits one. It sits with the texts at the bottom of the tree (the translations count and check
// their own characters) and lib/unicode.h, the rest of the Unicode helpers, includes it. Pure
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace torvelle::unicode {

// Decodes one scalar value at `pos`, advancing it; U+FFFD for an ill-formed sequence.
char32_t next_char(std::string_view s, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Number of scalar values.
std::size_t char_count(std::string_view s);
// The first `max_chars` scalar values (never splits a character).
std::string_view cut_chars(std::string_view s, std::size_t max_chars);
// Byte offset after the first `n` scalar values (s.size() when shorter).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n);

// Valid UTF-8? (no surrogates, no overlongs, nothing above U+10FFFF)
bool is_valid_utf8(std::string_view s);
// Replaces ill-formed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);

}  // namespace torvelle::unicode
