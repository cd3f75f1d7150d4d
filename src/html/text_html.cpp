/*
 * Turns typed text into escaped HTML paragraphs, and cuts style blocks out of an HTML text. The
 * two public functions are independent and share no state; each reads a view and returns a new
 * string.
 */
#include "html/text_html.h"

#include "html/html_escape.h"
#include "lib/unicode.h"

namespace torvelle::html {
namespace {

std::string_view trim_end(std::string_view s) {
  // Trailing white space only: trim() of the reversed question would also eat the front.
  while (!s.empty()) {
    // Goes back over UTF-8 continuation bytes, so that a white space character of several bytes is
    // decoded whole.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    if (!unicode::is_white_space(unicode::next_char(s, pos))) break;
    s = s.substr(0, start);
  }
  return s;
}

}  // namespace

std::string text_to_html(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find("\n\n", start);
    std::string_view piece = text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    std::string escaped = html_escape(trim_end(piece));
    out += "<p>";
    // Breaks go in after escaping; the other way round their own angle brackets would be escaped.
    for (char c : escaped) {
      if (c == '\n') {
        out += "<br>";
      } else {
        out += c;
      }
    }
    out += "</p>";
    if (cut == std::string_view::npos) break;
    start = cut + 2;
  }
  return out;
}

std::string strip_style_blocks(std::string_view html) {
  // Positions found in lower are used to cut html, so lower-casing must leave each byte at its
  // offset.
  const std::string lower = unicode::ascii_lower(html);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = lower.find("<style", pos);
    if (open == std::string::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, open - pos));
    const std::size_t close = lower.find("</style>", open);
    if (close == std::string::npos) break;
    pos = close + 8;
  }
  return std::string(unicode::trim(out));
}

}  // namespace torvelle::html
