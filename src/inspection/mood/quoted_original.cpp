/*
 * Copies a message line by line until a line opens an earlier message, leaving out quoted lines.
 * Tests run on a trimmed, lower-cased copy, while the output takes the line as written.
 */
#include "inspection/mood/quoted_original.h"

#include "lib/unicode.h"

namespace torvelle::mood {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Expects the line trimmed and lower-cased. Start and end must both match, so an ordinary sentence
// beginning with "On " is kept.
bool opens_earlier_message(std::string_view l) {
  if (starts_with(l, "-----original message") || starts_with(l, "-----wiadomość oryginalna") ||
      starts_with(l, "-----ursprüngliche nachricht"))
    return true;
  if (starts_with(l, "on ") && ends_with(l, "wrote:")) return true;
  if (starts_with(l, "w dniu ") && (ends_with(l, "napisał:") || ends_with(l, "napisała:") || ends_with(l, "pisze:")))
    return true;
  return starts_with(l, "am ") && ends_with(l, "schrieb:");
}

}  // namespace

std::string quoted_original_start(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  // A line feed ends a line; nothing after the last one is no further line.
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    std::string_view line = text.substr(pos, last ? std::string_view::npos : nl - pos);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string cmp = unicode::to_lower(unicode::trim(line));
    if (opens_earlier_message(cmp)) break;
    // Only this line is skipped, so answers written between quoted lines survive.
    if (!starts_with(cmp, ">")) {
      out.append(line);
      out.push_back('\n');
    }
    // Without this break, npos + 1 would wrap to 0 and the text would be read again.
    if (last) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace torvelle::mood
