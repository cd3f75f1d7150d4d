// Internal to src/mime: small byte-level text helpers shared by the parsers here.
#pragma once

#include <string>
#include <string_view>

#include "lib/unicode.h"

namespace torvelle::mime::detail {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using unicode::ascii_lower;

inline bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Removes trailing Unicode white space.
inline std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
    std::size_t p = start;
    char32_t c = unicode::next_char(s, p);
    if (p != s.size() || !unicode::is_white_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// Bytes read as UTF-8, invalid sequences replaced.
inline std::string to_text(std::string_view bytes) {
  return unicode::is_valid_utf8(bytes) ? std::string(bytes) : unicode::to_valid_utf8(bytes);
}

}  // namespace torvelle::mime::detail
