/*
 * Replaces characters in a single pass over the bytes, so an ampersand that it writes itself is
 * never escaped again.
 */
#include "html/html_escape.h"

namespace torvelle::html {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace torvelle::html
