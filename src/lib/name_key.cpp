/*
 * Walks the text once and copies out the stretches between white space. A blank is added only
 * before a piece that follows another, so " Foo  BAR " collapses to "Foo BAR" and its key is "foo
 * bar".
 */
#include "lib/name_key.h"

#include "lib/unicode.h"

namespace torvelle::unicode {

std::string name_key(std::string_view name) {
  std::string joined;
  std::size_t pos = 0, piece_start = 0;
  auto flush = [&](std::size_t end) {
    if (end > piece_start) {
      if (!joined.empty()) joined += ' ';
      joined.append(name.substr(piece_start, end - piece_start));
    }
  };
  while (pos < name.size()) {
    // Marks where the character starts, so a blank of several bytes stays out of the piece.
    const std::size_t here = pos;
    if (is_white_space(next_char(name, pos))) {
      flush(here);
      piece_start = pos;
    }
  }
  flush(name.size());
  return to_lower(joined);
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  std::size_t pos = 0, piece = 0;
  auto flush = [&](std::size_t end) {
    if (end > piece) {
      if (!out.empty()) out += ' ';
      out.append(s.substr(piece, end - piece));
    }
  };
  while (pos < s.size()) {
    const std::size_t here = pos;
    if (is_white_space(next_char(s, pos))) {
      flush(here);
      piece = pos;
    }
  }
  flush(s.size());
  return out;
}

}  // namespace torvelle::unicode
