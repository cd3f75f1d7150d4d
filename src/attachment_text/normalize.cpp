// The normaliser: lines split at line feeds, white space and control characters collapsed to one
// space, runs of blank lines kept as one blank line, at most 200,000 characters in all.
#include <string>

#include "attachment_text/extract.h"
#include "lib/unicode.h"

namespace torvelle::attachment_text {

namespace {

bool is_break(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || unicode::is_white_space(c);
}

// Appends the line with its white-space runs collapsed; false once the character limit stops it.
bool append_line(std::string& out, std::size_t& count, std::string_view line) {
  std::size_t pos = 0;
  bool pending_space = false;
  bool any = false;
  while (pos < line.size()) {
    const char32_t c = unicode::next_char(line, pos);
    if (is_break(c)) {
      pending_space = any;
      continue;
    }
    if (pending_space) {
      if (count >= kMaxTextChars) return false;
      out += ' ';
      ++count;
      pending_space = false;
    }
    if (count >= kMaxTextChars) return false;
    unicode::append_utf8(out, c);
    ++count;
    any = true;
  }
  return true;
}

bool line_has_text(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    if (!is_break(unicode::next_char(line, pos))) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_extracted_text(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  bool have_line = false;
  bool blank_between = false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (has_feed && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = has_feed ? end + 1 : text.size();

    if (!line_has_text(line)) {
      blank_between = have_line;
      continue;
    }
    if (have_line) {
      const std::size_t sep = blank_between ? 2 : 1;
      if (count + sep > kMaxTextChars - 1) break;
      out.append(sep, '\n');
      count += sep;
    }
    have_line = true;
    blank_between = false;
    if (!append_line(out, count, line)) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace torvelle::attachment_text
