#include "search/index_text.h"

#include <array>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/unicode.h"
#include "store/fts.h"

namespace torvelle::search {
namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string tag_name(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size() && tag[i] == '/') ++i;
  std::string name;
  while (i < tag.size() && ascii_alnum(tag[i])) {
    char c = tag[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name += c;
  }
  return name;
}

bool breaks_line(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kBreaks = {"p",  "br", "tr", "li",  "h1",
                                                               "h2", "h3", "h4", "div", "blockquote"};
  for (auto b : kBreaks) {
    if (name == b) return true;
  }
  return false;
}

bool skipped_element(std::string_view name) { return name == "head" || name == "style" || name == "script"; }

// The first "&" or 0xC2 byte (the lead byte of a no-break space) from `pos` on. One pass over the
// bytes, sixteen at a time where it can: the library's find_first_of looks each byte up in the
// set of two by a call of its own.
std::size_t find_reference(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xC2));
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    const int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lead)));
    if (m != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
  }
#endif
  for (; pos < text.size(); ++pos) {
    if (text[pos] == '&' || text[pos] == '\xC2') return pos;
  }
  return std::string_view::npos;
}

// The length of the white space character that `s` ends with, 0 for none. Each such character
// beyond ASCII (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000) is a fixed sequence whose first byte is a lead byte, at which a forward decoding always
// starts a character of its own: the bytes at the end tell it without decoding the line.
std::size_t white_suffix(std::string_view s) {
  const auto at = [&](std::size_t back) { return static_cast<unsigned char>(s[s.size() - back]); };
  if (s.empty()) return 0;
  const unsigned char last = at(1);
  if (last < 0x80) return last == ' ' || (last >= 0x09 && last <= 0x0D) ? 1 : 0;
  if (s.size() >= 2 && at(2) == 0xC2 && (last == 0x85 || last == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  const unsigned char lead = at(3);
  const unsigned char mid = at(2);
  const bool white = (lead == 0xE1 && mid == 0x9A && last == 0x80) ||
                     (lead == 0xE2 && mid == 0x80 && (last <= 0x8A || last == 0xA8 || last == 0xA9 || last == 0xAF)) ||
                     (lead == 0xE2 && mid == 0x81 && last == 0x9F) || (lead == 0xE3 && mid == 0x80 && last == 0x80);
  return white ? 3 : 0;
}

// unicode::trim of one line, its end read from the back (a line that ends in a letter beyond
// ASCII is not decoded to its end).
std::string_view trim_line(std::string_view line) {
  const std::string_view s = unicode::trim_start(line);
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t n = white_suffix(s.substr(0, end));
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

// The character references the walker knows, each read once where it stands: none holds "&"
// or ";" inside and what replaces one is never part of another, so one pass reads the same as
// a pass per reference. The no-break space is written as a blank as well.
void append_decoded(std::string& out, std::string_view text) {
  static constexpr std::pair<std::string_view, char> kRefs[] = {
      {"&nbsp;", ' '}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'}};
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = find_reference(text, pos);
    if (at == std::string_view::npos) break;
    out.append(text, pos, at - pos);
    pos = at;
    if (text[at] == '\xC2') {
      if (at + 1 < text.size() && text[at + 1] == '\xA0') {
        out += ' ';
        pos += 2;
      } else {
        out += text[at];
        ++pos;
      }
      continue;
    }
    bool known = false;
    for (const auto& [ref, c] : kRefs) {
      if (text.substr(at, ref.size()) == ref) {
        out += c;
        pos += ref.size();
        known = true;
        break;
      }
    }
    if (!known) {
      out += '&';
      ++pos;
    }
  }
  out.append(text, pos, std::string_view::npos);
}

}  // namespace

std::string fold_l_stroke(std::string_view text) { return store::index_fold(text); }

namespace {

std::string reduce(std::string_view html, bool lines_only) {
  std::string out;
  out.reserve(html.size());
  std::optional<std::string> skipping;
  // Tags and their names are ASCII, so the walk can go byte by byte: "<" and ">" never occur
  // inside a multi-byte UTF-8 sequence. The text between tags is copied a run at a time.
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t open = html.find('<', pos);
    if (!skipping) out.append(html, pos, (open == std::string_view::npos ? html.size() : open) - pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = html.find('>', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed tag ends the text
    const std::string_view tag = html.substr(open + 1, close - open - 1);
    pos = close + 1;
    const bool closing = !tag.empty() && tag[0] == '/';
    const std::string name = tag_name(tag);
    if (skipping) {
      if (closing && name == *skipping) skipping.reset();
      continue;
    }
    if (breaks_line(name)) {
      out += '\n';
    } else if (!closing && skipped_element(name)) {
      skipping = name;
    }
  }
  if (lines_only) {
    // The text after the last line break may go on in the rest of the body (a reference, white
    // space to trim, a character or more of the line, or a tag cut short, which ends the text
    // here); the lines before it are read as in the whole body, since no reference holds a line
    // break.
    const std::size_t end = out.rfind('\n');
    out.resize(end == std::string::npos ? 0 : end);
  }
  if (find_reference(out, 0) != std::string_view::npos) {
    std::string decoded;
    decoded.reserve(out.size());
    append_decoded(decoded, out);
    out = std::move(decoded);
  }

  std::string result;
  result.reserve(out.size());
  bool any = false;
  bool pending_blank = false;
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string_view line = trim_line(std::string_view(out).substr(start, end - start));
    if (line.empty()) {
      if (any) pending_blank = true;
    } else {
      if (any) result += pending_blank ? "\n\n" : "\n";
      result += line;
      any = true;
      pending_blank = false;
    }
    start = end + 1;
  }
  return result;
}

}  // namespace

std::string html_to_index_text(std::string_view html) { return reduce(html, false); }

std::string html_head_to_index_text(std::string_view head) { return reduce(head, true); }

}  // namespace torvelle::search
