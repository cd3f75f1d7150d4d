/*
 * Splits the text in one pass and skips unreadable pieces without giving up the rest.
 */
#include "lib/comma_list.h"

#include <charconv>

namespace torvelle {

std::vector<std::pair<std::int64_t, bool>> split_comma_list(std::string_view text) {
  std::vector<std::pair<std::int64_t, bool>> out;
  std::size_t start = 0;
  // Equality admits the empty piece after a trailing comma, which is then left out; the last piece
  // moves start past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    bool local = false;
    while (!piece.empty() && piece.back() == 'L') {
      local = true;
      piece.remove_suffix(1);
    }
    std::int64_t id = 0;
    const char* first = piece.data();
    const char* last = piece.data() + piece.size();
    if (!piece.empty() && piece.front() == '+') ++first;
    auto [p, ec] = std::from_chars(first, last, id);
    // Refuses "12x", where parsing stops early, and numbers beyond 64 bits.
    if (!piece.empty() && ec == std::errc() && p == last) out.emplace_back(id, local);
    start = end + 1;
  }
  return out;
}

}  // namespace torvelle
