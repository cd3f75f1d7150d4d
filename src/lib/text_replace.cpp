/*
 * Builds the new text from the stretches between hits, resuming the search after each hit, so "aa"
 * to "b" turns "aaa" into "ba".
 */
#include "lib/text_replace.h"

namespace torvelle {

std::string replace_all(std::string_view s, std::string_view what, std::string_view with) {
  // An empty text is found at each position without moving `pos`, so the loop below would never
  // end.
  if (what.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(with);
    pos = hit + what.size();
  }
  out.append(s.substr(pos));
  return out;
}

}  // namespace torvelle
