/*
 * Reads calendar text into a tree of components and writes a tree back as folded lines. parse_ics
 * joins folded lines in a buffer and hands each complete one to TreeBuilder, which keeps the open
 * components on a stack and moves each closed one into its parent. The lookups return pointers
 * into the vector or property they were given, valid only while that stays alive and unchanged.
 * write_component walks a tree and passes each line through fold_line.
 */
#include "invites/ical.h"

#include <algorithm>

#include "lib/unicode.h"

namespace torvelle::invites {

namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Independent of the locale; bytes outside a to z, those of UTF-8 characters included, stay as
// they are.
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  return true;
}

bool white_space_only(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (!unicode::is_white_space(unicode::next_char(s, pos))) return false;
  return true;
}

// The start of the UTF-8 character that holds byte `at`.
std::size_t char_start(std::string_view s, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Splits one content line; false when the line is to be ignored.
bool parse_content_line(std::string_view line, IcalProperty& out) {
  std::size_t i = 0;
  while (i < line.size() && name_char(line[i])) ++i;
  if (i == 0) return false;
  out.name = upper(line.substr(0, i));
  // The caller reuses `out`, which may hold parameters of a line rejected halfway.
  out.params.clear();
  while (i < line.size() && line[i] == ';') {
    ++i;
    const std::size_t name_begin = i;
    while (i < line.size() && name_char(line[i])) ++i;
    // One malformed parameter rejects the whole line, not just that parameter.
    if (i == name_begin || i >= line.size() || line[i] != '=') return false;
    IcalParam param;
    param.name = upper(line.substr(name_begin, i - name_begin));
    ++i;
    // Each round reads one value of a comma-separated list. The quotes are lost in joining, so
    // "a,b",c and a,b,c both give the value a,b,c.
    for (bool first = true;; first = false) {
      if (!first) param.value += ',';
      if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        param.value.append(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        // Also stops at a quote inside an unquoted value. As b"c" then continues with neither a
        // comma, ";" nor ":", the line is rejected below.
        const std::size_t end = std::min(line.find_first_of("\",:;", i), line.size());
        param.value.append(line.substr(i, end - i));
        i = end;
      }
      if (i < line.size() && line[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    out.params.push_back(std::move(param));
  }
  // Quoted values were skipped whole, so the colon in CN="a:b":mailto:x does not end the
  // parameters; the value is "mailto:x".
  if (i >= line.size() || line[i] != ':') return false;
  out.value.assign(line.substr(i + 1));
  return true;
}

bool component_name_ok(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), name_char);
}

// The open components and the property count of one parse.
class TreeBuilder {
 public:
  // False when the parse has ended.
  bool line(std::string_view text) {
    // An ignored line does not end the parse and does not count towards the property limit.
    if (!parse_content_line(text, scratch_)) return true;
    if (scratch_.name == "BEGIN") {
      std::string name = upper(unicode::trim(scratch_.value));
      // A bad component name or a ninth open component ends the whole parse; skipping only the
      // BEGIN would put its properties into the parent.
      if (!component_name_ok(name) || stack_.size() >= kIcsMaxDepth) return false;
      stack_.push_back(IcalComponent{std::move(name), {}, {}});
      return true;
    }
    if (scratch_.name == "END") {
      const std::string name = upper(unicode::trim(scratch_.value));
      // Looks for the innermost open component of that name. With VCALENDAR, VEVENT and VALARM
      // open, END:VEVENT gives k = 2: VALARM is closed into VEVENT, then VEVENT into VCALENDAR. An
      // END that matches nothing is ignored.
      std::size_t k = stack_.size();
      while (k > 0 && stack_[k - 1].name != name) --k;
      if (k == 0) return true;
      // The root's own END: the root stays on the stack for finish() to return, and text after it
      // is not read.
      if (k == 1) {
        while (stack_.size() > 1) close_top();
        return false;
      }
      while (stack_.size() >= k) close_top();
      return true;
    }
    // Properties before the first BEGIN count too, though they are not stored.
    if (++properties_ > kIcsMaxProperties) return false;
    if (!stack_.empty()) {
      stack_.back().properties.push_back(std::move(scratch_));
      scratch_ = IcalProperty{};
    }
    return true;
  }

  // Moves the root out, so it may be called only once, as the last step. Components never ended
  // are closed into their parents first.
  std::optional<IcalComponent> finish() {
    if (stack_.empty()) return std::nullopt;
    while (stack_.size() > 1) close_top();
    return std::move(stack_.back());
  }

 private:
  // Needs at least two open components, since the closed one goes into the one below it.
  void close_top() {
    IcalComponent top = std::move(stack_.back());
    stack_.pop_back();
    stack_.back().children.push_back(std::move(top));
  }

  std::vector<IcalComponent> stack_;
  std::size_t properties_ = 0;
  IcalProperty scratch_;
};

std::string_view trim(std::string_view s) { return unicode::trim(s); }

// Printable ASCII takes the short way; anything else is decoded only to test for a control
// character, and its original bytes are copied. Tabs and line feeds are dropped as well.
void append_without_controls(std::string& out, std::string_view text, bool drop_quotes) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F) {
      ++pos;
      if (!(drop_quotes && b == '"')) out += static_cast<char>(b);
      continue;
    }
    const char32_t c = unicode::next_char(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(text.substr(begin, pos - begin));
  }
}

}  // namespace

std::optional<IcalComponent> parse_ics(std::string_view text) {
  if (text.size() > kIcsMaxBytes) return std::nullopt;
  TreeBuilder tree;
  std::string pending;
  bool have_pending = false;
  std::size_t taken = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped before the continuation test, so an empty line does not break a fold: "AB", an empty
    // line and " C" still give "ABC".
    if (line.empty()) continue;
    const bool continuation = line.front() == ' ' || line.front() == '\t';
    if (continuation && have_pending) {
      const std::string_view rest = line.substr(1);
      // A continuation that would pass the limit is dropped whole, but a later, shorter one may
      // still fit: at 16,380 bytes a piece of 10 is dropped and a following one of 4 is added.
      if (pending.size() + rest.size() <= kIcsMaxLineBytes) pending.append(rest);
      continue;
    }
    // Only a continuation with no line before it can start with a blank here; it stands alone
    // and fails the name rule like any other stray text.
    if (white_space_only(line)) continue;
    // Only the start of a new line shows that the pending one is complete, so each line reaches
    // the tree one step late.
    if (have_pending) {
      have_pending = false;
      if (!tree.line(pending)) return tree.finish();
    }
    // The pending line has been handed over by now, so stopping here loses none of the lines
    // taken.
    if (taken >= kIcsMaxLines) break;
    ++taken;
    // Cuts at the start of a character so that no partial UTF-8 sequence remains.
    if (line.size() > kIcsMaxLineBytes) line = line.substr(0, char_start(line, kIcsMaxLineBytes));
    pending.assign(line);
    have_pending = true;
  }
  // The result does not matter, as finish() follows either way.
  if (have_pending) tree.line(pending);
  return tree.finish();
}

// RECURRENCE-ID marks a changed single occurrence of a series, so the series itself is preferred
// even when it comes later. Only the given list is searched, not nested children; null when it
// holds no VEVENT.
const IcalComponent* main_event(const std::vector<IcalComponent>& components) {
  const IcalComponent* first = nullptr;
  for (const auto& c : components) {
    if (c.name != "VEVENT") continue;
    if (!find_property(c.properties, "RECURRENCE-ID")) return &c;
    if (!first) first = &c;
  }
  return first;
}

const IcalProperty* find_property(const std::vector<IcalProperty>& properties, std::string_view name) {
  for (const auto& p : properties)
    if (p.name == name) return &p;
  return nullptr;
}

const IcalParam* find_param(const IcalProperty& property, std::string_view name) {
  for (const auto& p : property.params)
    if (iequals(p.name, name)) return &p;
  return nullptr;
}

std::string unescape_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i >= value.size()) break;
    out += (value[i] == 'n' || value[i] == 'N') ? '\n' : value[i];
  }
  return out;
}

std::optional<std::string> text_property(const std::vector<IcalProperty>& properties, std::string_view name) {
  const IcalProperty* p = find_property(properties, name);
  if (!p) return std::nullopt;
  // Unescaped before trimming, so an escaped line feed at either end is trimmed too, and a value
  // of nothing but "\n" counts as empty.
  const std::string unescaped = unescape_text(p->value);
  const std::string_view t = trim(unescaped);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<Attendee> attendee_from_property(const IcalProperty& property) {
  Attendee a;
  std::string_view email = trim(property.value);
  if (email.size() >= 7 && iequals(email.substr(0, 7), "mailto:")) email = trim(email.substr(7));
  a.email = unicode::to_lower(email);
  if (const IcalParam* cn = find_param(property, "CN")) a.name = std::string(trim(cn->value));
  if (a.name.empty() && a.email.empty()) return std::nullopt;
  const IcalParam* partstat = find_param(property, "PARTSTAT");
  a.partstat = partstat ? upper(trim(partstat->value)) : "NEEDS-ACTION";
  const IcalParam* role = find_param(property, "ROLE");
  a.role = role ? upper(trim(role->value)) : "REQ-PARTICIPANT";
  return a;
}

void drop_rsvp_params(IcalProperty& property) {
  std::erase_if(property.params, [](const IcalParam& p) { return iequals(p.name, "RSVP"); });
}

IcalProperty attendee_property(std::string_view value) { return IcalProperty{"ATTENDEE", {}, std::string(value)}; }

void set_param(IcalProperty& property, std::string_view name, std::string_view value) {
  // Must come before the append, or the new parameter would be removed as well.
  std::erase_if(property.params, [&](const IcalParam& p) { return iequals(p.name, name); });
  property.params.push_back(IcalParam{std::string(name), std::string(value)});
}

std::string strip_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_without_controls(out, text, false);
  return out;
}

std::string fold_line(std::string_view line) {
  std::string out;
  // Room for three more bytes per fold (CR, LF and the blank) and for the final line end.
  out.reserve(line.size() + line.size() / 74 * 3 + 2);
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t begin = pos;
    if (static_cast<unsigned char>(line[pos]) < 0x80)
      ++pos;
    else
      unicode::next_char(line, pos);
    const std::size_t len = pos - begin;
    // Whole characters are counted: at 74 octets a two-byte character would make 76, so it moves
    // to the next line. After a fold the count starts at 1, for the leading blank. 160 ASCII bytes
    // thus become lines of 75, 1 + 74 and 1 + 11 octets.
    if (count + len > 75) {
      out += "\r\n ";
      count = 1;
    }
    out.append(line.substr(begin, len));
    count += len;
  }
  out += "\r\n";
  return out;
}

// Writes a component's properties before its children, so the original order between the two is
// not restored. Recurses once per level of nesting.
void write_component(const IcalComponent& component, std::string& out) {
  out += fold_line("BEGIN:" + component.name);
  std::string line;
  std::string value;
  for (const auto& p : component.properties) {
    line.assign(p.name);
    for (const auto& param : p.params) {
      line += ';';
      line += param.name;
      line += '=';
      value.clear();
      // Quotes have to go, because one inside the value would end the quoted form below too early.
      append_without_controls(value, param.value, true);
      // Several values joined by commas come out as one quoted text; parse_ics reads it back to
      // the same value.
      if (value.find_first_of(",:;") != std::string::npos) {
        line += '"';
        line += value;
        line += '"';
      } else {
        line += value;
      }
    }
    line += ':';
    // Dropping raw line breaks keeps a value from starting a content line of its own; a break
    // meant as text must already be escaped as "\n".
    append_without_controls(line, p.value, false);
    out += fold_line(line);
  }
  for (const auto& child : component.children) write_component(child, out);
  out += fold_line("END:" + component.name);
}

}  // namespace torvelle::invites
