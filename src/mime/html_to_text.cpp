// The tag scanner and line writer behind html_to_text.
#include "mime/html_to_text.h"

#include <cstdint>
#include <vector>

#include "lib/unicode.h"
#include "mime/text_util.h"

namespace torvelle::mime {
namespace {

// The white space that separates attributes: space, tab, LF, FF and CR.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
using detail::ascii_lower;

// White space for text handling: ASCII 9 to 13, the space and the other Unicode white space,
// but not U+00A0, which is kept as a visible space.
bool is_text_space(char32_t c) {
  // Must come before the general test, because U+00A0 is Unicode white space and would otherwise
  // be collapsed with the rest.
  if (c == 0xA0) return false;
  return (c >= 9 && c <= 13) || c == ' ' || unicode::is_white_space(c);
}

// Parses the digits of a numeric reference; a leading "+" is accepted.
std::optional<std::uint32_t> parse_number(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after every digit, so v stays within 32 bits before the next multiplication and the
    // 64-bit product cannot overflow.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Names are case-sensitive. None means "not a reference", and decode_entities then leaves the text
// as written.
std::optional<char32_t> reference_value(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (name == "amp") return U'&';
  // A plain space, which LineWriter::text collapses like other white space. The numeric form
  // &#160; gives U+00A0 instead, which text() writes as a space of its own.
  if (name == "nbsp") return U' ';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::optional<std::uint32_t> n;
  if (name[1] == 'x' || name[1] == 'X') n = parse_number(name.substr(2), 16);
  else n = parse_number(name.substr(1), 10);
  // Values above 0x10FFFF and surrogates are not characters that UTF-8 can encode.
  if (!n || *n > 0x10FFFF || (*n >= 0xD800 && *n <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*n);
}

// Builds the output as a list of finished lines plus one open line, cur_. Text goes into cur_,
// flush() moves it to lines_ with its quotation depth, and finish() renders the list. Calls follow
// the tags in document order, and unmatched end tags are tolerated.
class LineWriter {
 public:
  void text(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
      char32_t c = unicode::next_char(s, pos);
      if (is_text_space(c)) {
        // White space is only remembered here and written as one blank when a visible character
        // follows, so a run shrinks to one blank and a line gets none at its start or end.
        if (!cur_.empty()) pending_space_ = true;
        continue;
      }
      // The depth is fixed by the first character, so the line keeps the quotation level it began
      // in.
      if (cur_.empty()) cur_depth_ = quote_;
      else if (pending_space_) append(" ");
      if (c < 0x80) {
        const char ascii = static_cast<char>(c);
        append(std::string_view(&ascii, 1));
      } else {
        std::string ch;
        unicode::append_utf8(ch, c == 0xA0 ? U' ' : c);
        append(ch);
      }
      pending_space_ = false;
      marker_ = false;
    }
  }

  void flush() {
    cur_.resize(detail::trim_end(cur_).size());
    // Adds a line even when cur_ is empty, which is how a second <br> makes a blank line. The
    // braces initialise left to right, so the depth is chosen before cur_ is moved from.
    lines_.push_back({cur_.empty() ? quote_ : cur_depth_, std::move(cur_)});
    cur_.clear();
    pending_space_ = false;
  }

  void end_of_line() {
    // A line that holds only a list marker stays open, so the text of "<li><p>one" lands behind
    // its marker and not on the next line.
    if (!cur_.empty() && !marker_) flush();
  }
  void line_break() { flush(); }
  void blank_line() {
    // Adds nothing at the start or after another blank line, so adjoining block tags can each ask
    // for one.
    if (!lines_.empty() && !lines_.back().text.empty()) lines_.push_back({quote_, {}});
  }
  void block_boundary() {
    end_of_line();
    if (lists_.empty()) blank_line();
  }
  void cell_gap() {
    // The first cell of a row finds cur_ empty and gets no gap. Dropping the pending blank keeps
    // white space before the tag from widening the gap.
    if (!cur_.empty()) {
      cur_ += "  ";
      pending_space_ = false;
    }
  }
  void open_list(bool ordered) {
    end_of_line();
    lists_.push_back({ordered, 0});
  }
  void close_list() {
    // The list is removed before the test below, so a blank line follows only the outermost list.
    if (!lists_.empty()) lists_.pop_back();
    end_of_line();
    if (lists_.empty()) blank_line();
  }
  void list_marker() {
    end_of_line();
    // Two blanks for each level below the first: with three open lists the indent is 4. The test
    // for no list keeps size() - 1 from wrapping.
    std::string marker(lists_.empty() ? 0 : 2 * (lists_.size() - 1), ' ');
    if (lists_.empty() || !lists_.back().ordered) {
      marker += "- ";
    } else {
      // The counter belongs to its list, so a nested list does not disturb the numbering of the
      // outer one; it starts at 0 and the first item shows "1. ".
      ++lists_.back().counter;
      marker += std::to_string(lists_.back().counter) + ". ";
    }
    if (cur_.empty()) cur_depth_ = quote_;
    cur_ += marker;
    marker_ = true;
    pending_space_ = false;
  }
  void end_of_item() {
    // Cleared first so that an item without text still gets its line.
    marker_ = false;
    if (!cur_.empty()) flush();
  }
  void quote_start() {
    end_of_line();
    // The separating blank line is added before the depth grows, so it carries the outer level.
    if (lists_.empty()) blank_line();
    ++quote_;
  }
  void quote_end() {
    end_of_line();
    // Removes the blank line that the last inner paragraph left.
    // "<blockquote><p>a</p></blockquote>b" thus gives "> a", an empty line and "b", with no bare
    // ">" between them.
    if (!lines_.empty() && lines_.back().text.empty() && lines_.back().depth == quote_) lines_.pop_back();
    if (quote_ > 0) --quote_;
    end_of_line();
    if (lists_.empty()) blank_line();
  }
  void open_link(std::optional<std::string> href) {
    // An anchor without href collects no text, and close_link then does nothing.
    link_open_ = href.has_value();
    link_target_ = href.value_or("");
    link_text_.clear();
  }
  void close_link() {
    if (!link_open_) return;
    link_open_ = false;
    std::string target = std::move(link_target_);
    std::string link_text = std::move(link_text_);
    const bool web = target.starts_with("http");
    const bool mail = target.starts_with("mailto:");
    if (mail) target.erase(0, 7);
    if (!web && !mail) return;
    if (unicode::trim(link_text) != target && link_text.find(target) == std::string::npos)
      text(std::string(" (").append(target).append(")"));
  }

  std::string finish() {
    // A marker still waiting for its text at the end of the input is left out.
    if (!cur_.empty() && !marker_) flush();
    std::string out;
    bool have_line = false;    // something was written
    bool last_blank = true;    // so that leading blank lines are dropped
    std::size_t pending_blank = 0;  // blank lines held back until a non-blank line follows
    std::string blank_text;
    for (const Line& l : lines_) {
      std::string rendered;
      if (l.depth > 0) {
        rendered.assign(l.depth, '>');
        if (!l.text.empty()) rendered += " " + l.text;
      } else {
        rendered = l.text;
      }
      // A quoted empty line renders as ">" marks alone and counts as blank as well.
      const bool blank = rendered.find_first_not_of('>') == std::string::npos;
      if (blank) {
        if (last_blank) continue;
        last_blank = true;
        // Held back and written only before a later non-blank line, so trailing blank lines
        // vanish; of several in a row the first is kept. Lines "a", ">" and "> b" give "a\n>\n>
        // b".
        pending_blank = 1;
        blank_text = std::move(rendered);
        continue;
      }
      if (have_line) out += '\n';
      if (pending_blank) {
        out += blank_text;
        out += '\n';
        pending_blank = 0;
      }
      out += rendered;
      have_line = true;
      last_blank = false;
    }
    return out;
  }

 private:
  struct Line {
    unsigned depth;
    std::string text;
  };
  struct List {
    bool ordered;
    unsigned counter;
  };

  // The route by which text() writes, so link_text_ mirrors what the link shows; list markers and
  // cell gaps go straight to cur_.
  void append(std::string_view s) {
    cur_ += s;
    if (link_open_) link_text_ += s;
  }

  std::vector<Line> lines_;
  std::string cur_;
  unsigned cur_depth_ = 0;
  unsigned quote_ = 0;
  std::vector<List> lists_;
  bool link_open_ = false;
  std::string link_target_;
  std::string link_text_;
  // White space was seen after the last written character of cur_ but is not written yet.
  bool pending_space_ = false;
  // cur_ ends in a list marker that no text has followed yet.
  bool marker_ = false;
};

// Where the tag that starts at `lt` ends: the first ">" outside a quoted stretch, else the end.
std::size_t tag_end(std::string_view html, std::size_t lt) {
  char quote = 0;
  for (std::size_t i = lt + 1; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return html.size();
}

// Names not handled here change nothing, so the text around them flows on. Block names act alike
// on start and end tags, and blank_line() keeps the pair from doubling the gap.
void apply_tag(LineWriter& w, std::string_view name, bool end, std::string_view tag) {
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (name == n) return true;
    return false;
  };
  if (is({"p", "div", "pre", "table", "h1", "h2", "h3", "h4", "h5", "h6"})) {
    w.block_boundary();
  } else if (name == "br") {
    w.line_break();
  } else if (name == "tr") {
    w.end_of_line();
  } else if (name == "hr") {
    if (!end) w.end_of_line();
  } else if (name == "td" || name == "th") {
    if (!end) w.cell_gap();
  } else if (name == "ul" || name == "ol") {
    if (end) w.close_list();
    else w.open_list(name == "ol");
  } else if (name == "li") {
    if (end) w.end_of_item();
    else w.list_marker();
  } else if (name == "a") {
    if (end) w.close_link();
    else w.open_link(attribute_value(tag, "href"));
  } else if (name == "img") {
    if (auto alt = attribute_value(tag, "alt")) {
      std::string_view t = unicode::trim(*alt);
      if (!t.empty()) {
        std::string shown(1, '[');
        shown += t;
        shown += ']';
        // Goes through text(), so inside an anchor the alternative text counts as link text.
        w.text(shown);
      }
    }
  } else if (name == "blockquote") {
    if (end) w.quote_end();
    else w.quote_start();
  }
}

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out += text.substr(pos);
      break;
    }
    out += text.substr(pos, amp - pos);
    std::size_t end = amp + 1;
    while (end < text.size()) {
      char c = text[end];
      // Stopping at another "&" lets a real reference after a stray one be found: in "a & b&lt;"
      // the first stays as written and the second becomes "<".
      if (c == '&' || c == ';' || is_ascii_space(c) || c == '\v') break;
      if (static_cast<unsigned char>(c) >= 0x80) {
        std::size_t p = end;
        if (unicode::is_white_space(unicode::next_char(text, p))) break;
        end = p;
        continue;
      }
      ++end;
    }
    if (end < text.size() && text[end] == ';') {
      if (auto v = reference_value(text.substr(amp + 1, end - amp - 1))) {
        unicode::append_utf8(out, *v);
        // Continues behind the reference, so decoded text is not decoded again: "&amp;lt;" gives
        // "&lt;".
        pos = end + 1;
        continue;
      }
    }
    out += '&';
    pos = amp + 1;
  }
  return out;
}

std::optional<std::string> attribute_value(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Only ASCII letters change, byte for byte, so positions found in the copy are valid in `tag`,
  // from which the value is taken in its own case.
  std::string lower(tag);
  for (char& c : lower) c = ascii_lower(c);
  std::string lname(name);
  for (char& c : lname) c = ascii_lower(c);
  std::size_t at = 0;
  while ((at = lower.find(lname, at)) != std::string::npos) {
    // Moves the search on before any `continue`, so a rejected match cannot be found again.
    const std::size_t found = at++;
    // Keeps "href" from matching inside "data-href"; the "=" test further down does the same for
    // "hreflang".
    if (found == 0 || !is_ascii_space(lower[found - 1])) continue;
    std::size_t p = found + lname.size();
    while (p < tag.size() && is_ascii_space(tag[p])) ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && is_ascii_space(tag[p])) ++p;
    std::string_view value;
    if (p < tag.size() && (tag[p] == '"' || tag[p] == '\'')) {
      std::size_t close = tag.find(tag[p], p + 1);
      // Without a closing quote the value runs to the end of the tag.
      value = tag.substr(p + 1, close == std::string_view::npos ? std::string_view::npos : close - p - 1);
    } else {
      std::size_t e = p;
      while (e < tag.size() && !is_ascii_space(tag[e]) && tag[e] != '>') ++e;
      value = tag.substr(p, e - p);
    }
    return decode_entities(value);
  }
  return std::nullopt;
}

std::string html_to_text(std::string_view html) {
  LineWriter w;
  std::string skip;  // the end tag that closes the region being skipped, "" when none
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    std::string_view run = html.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos);
    if (skip.empty() && !run.empty()) w.text(decode_entities(run));
    if (lt == std::string_view::npos) break;
    // Tested before the skip state, so an end tag inside a comment does not end a skipped region.
    // An unclosed comment drops the rest of the input.
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    std::size_t gt = tag_end(html, lt);
    std::string_view tag = html.substr(lt + 1, gt - lt - 1);
    pos = gt < html.size() ? gt + 1 : html.size();
    const bool end = !tag.empty() && tag[0] == '/';
    std::size_t n = 0;
    while (n < tag.size() && tag[n] == '/') ++n;
    std::string name;
    while (n < tag.size() && is_ascii_alnum(tag[n])) name += ascii_lower(tag[n++]);
    // Covers declarations such as <!DOCTYPE html>, which have no letter or digit right after "<";
    // they are dropped whole.
    if (name.empty()) continue;
    if (!skip.empty()) {
      // Only the matching end tag ends the region, so a title inside a skipped head is passed over
      // with it.
      if (end && name == skip) skip.clear();
      continue;
    }
    if (!end && (name == "head" || name == "style" || name == "title" || name == "script")) {
      skip = name;
      continue;
    }
    apply_tag(w, name, end, tag);
  }
  return w.finish();
}

}  // namespace torvelle::mime
