#include "html/sanitizer.h"

#include <gumbo.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "lib/unicode.h"

namespace torvelle::html {

namespace {

using Names = std::set<std::string, std::less<>>;

constexpr const char* kVoidElements[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                         "link", "meta", "param", "source", "track", "wbr"};
constexpr const char* kRawTextElements[] = {"style", "script", "xmp", "iframe", "noembed", "noframes", "noscript"};

bool in_list(std::string_view name, const char* const* begin, const char* const* end) {
  for (auto it = begin; it != end; ++it)
    if (name == *it) return true;
  return false;
}
bool is_void(std::string_view n) { return in_list(n, std::begin(kVoidElements), std::end(kVoidElements)); }
bool is_raw_text(std::string_view n) {
  return in_list(n, std::begin(kRawTextElements), std::end(kRawTextElements));
}

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_char(c);
  return out;
}

// Characters the parser does not read back from their raw form: a carriage return becomes a line
// feed; controls and noncharacters are replaced by some parsers and kept by others. They are
// written as numeric references, which every parser reads as the character. A NUL is left out: the
// parser drops it from text and replaces it in attributes.
bool needs_reference(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\f') || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

void escape(std::string& out, std::string_view s, bool attribute) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && static_cast<unsigned char>(c) < 0x80) {
      ++pos;
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
          if (attribute) out += "&quot;";
          else out += c;
          break;
        default: out += c;
      }
      continue;
    }
    // Decoded and encoded again: the parser can leave a stray byte of an overlong reference in a
    // text, which a second parse would read as a replacement character.
    const char32_t cp = unicode::next_char(s, pos);
    if (cp == 0) continue;
    if (needs_reference(cp)) {
      char ref[16];
      std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(cp));
      out += ref;
    } else {
      unicode::append_utf8(out, cp);
    }
  }
}

void escape_text(std::string& out, std::string_view s) { escape(out, s, false); }
void escape_attribute(std::string& out, std::string_view s) { escape(out, s, true); }

// Raw text is written as it is, so it may hold nothing that the parser would read otherwise.
bool raw_text_writable(std::string_view s) {
  if (!unicode::is_valid_utf8(s)) return false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t cp = unicode::next_char(s, pos);
    if (cp == '<' || cp == 0 || needs_reference(cp)) return false;
  }
  return true;
}

// The element's name in lower case; unknown elements keep the name they were written with.
std::string element_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  return lower(std::string_view(piece.data ? piece.data : "", piece.data ? piece.length : 0));
}

// Class tokens of `value` that `allowed` lists, joined by one space.
std::string filter_classes(std::string_view value, const Names& allowed) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::strchr(" \t\n\f\r", value[i])) ++i;
    std::size_t j = i;
    while (j < value.size() && !std::strchr(" \t\n\f\r", value[j])) ++j;
    if (j > i) {
      const std::string_view token = value.substr(i, j - i);
      if (allowed.contains(token)) {
        if (!out.empty()) out += ' ';
        out += token;
      }
    }
    i = j;
  }
  return out;
}

// What the HTML parser does with an element at a given place. The rebuilt text is only safe if
// parsing it again builds the tree that was checked here: a start tag the parser would not put
// where the tree has it (a block that closes an open paragraph, a link in a link, a row outside a
// table, text inside a table's structure) would move content once the page parses it. Such
// shapes come from the removed elements (an SVG or a template whose content stays in place) and
// from the parser's own repairs, which it does not rebuild from their text.
enum Flag : unsigned {
  kSpecial = 1u << 0,       // stops the search for an open list item or definition
  kClosesP = 1u << 1,       // its start tag closes an open paragraph
  kHeading = 1u << 2,
  kScope = 1u << 3,         // bounds an element's scope
  kButtonScope = 1u << 4,   // bounds the scope in which a paragraph is closed
  kMarker = 1u << 5,        // starts a new run of formatting elements (links may nest inside)
  kImpliedEnd = 1u << 6,    // closed by the start tag of a ruby part
  kTablePart = 1u << 7,     // ignored outside a table, closes a cell or caption inside one
  kVoid = 1u << 8,
};

unsigned flags_of(std::string_view name) {
  static const std::map<std::string_view, unsigned, std::less<>> table = [] {
    std::map<std::string_view, unsigned, std::less<>> t;
    auto add = [&](std::initializer_list<std::string_view> names, unsigned f) {
      for (std::string_view n : names) t[n] |= f;
    };
    add({"address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
         "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dialog", "dir", "div", "dl",
         "dt", "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2",
         "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen",
         "li", "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
         "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source",
         "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
         "tr", "track", "ul", "wbr", "xmp"},
        kSpecial);
    add({"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
         "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
         "search", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form",
         "li", "dd", "dt", "plaintext", "table", "hr", "xmp"},
        kClosesP);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kHeading);
    add({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"},
        kScope | kButtonScope);
    add({"button"}, kButtonScope);
    add({"applet", "caption", "td", "th", "marquee", "object", "template"}, kMarker);
    add({"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}, kImpliedEnd);
    add({"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}, kTablePart);
    for (const char* n : kVoidElements) t[n] |= kVoid;
    return t;
  }();
  auto it = table.find(name);
  return it == table.end() ? 0u : it->second;
}

// The parser's insertion modes that matter here: inside a table's structure only its parts fit.
enum class Mode { Body, Table, Section, Row, ColumnGroup };

// An element written and still open, with what the parser knows at that point.
struct Open {
  std::string name;
  bool implied = false;  // written only because the parser would add it (a row's section)
  unsigned flags = 0;
  Mode mode = Mode::Body;            // how the parser reads what comes inside it
  bool p_in_button_scope = false;    // a paragraph that a block start tag would close
  bool open_link = false;            // a link a new link would close
  bool open_item = false;            // a list item a new one would close
  bool open_definition = false;      // a dd or dt a new one would close
  bool ruby_in_scope = false;
};

Open open_inside(const Open* parent, std::string name, bool implied) {
  Open o;
  o.flags = flags_of(name);
  const bool special = (o.flags & kSpecial) != 0;
  const bool passes = name == "address" || name == "div" || name == "p";  // the item search passes these
  if (name == "table") o.mode = Mode::Table;
  else if (name == "tbody" || name == "thead" || name == "tfoot") o.mode = Mode::Section;
  else if (name == "tr") o.mode = Mode::Row;
  else if (name == "colgroup") o.mode = Mode::ColumnGroup;
  else if (name == "td" || name == "th" || name == "caption") o.mode = Mode::Body;
  else o.mode = parent ? parent->mode : Mode::Body;
  o.p_in_button_scope = name == "p" || (!(o.flags & kButtonScope) && parent && parent->p_in_button_scope);
  o.open_link = name == "a" || (!(o.flags & kMarker) && parent && parent->open_link);
  o.open_item = name == "li" || (!(special && !passes) && parent && parent->open_item);
  o.open_definition =
      name == "dd" || name == "dt" || (!(special && !passes) && parent && parent->open_definition);
  o.ruby_in_scope = name == "ruby" || (!(o.flags & kScope) && parent && parent->ruby_in_scope);
  o.name = std::move(name);
  o.implied = implied;
  return o;
}

// Deeper than this the browsers' parsers stop nesting and add elements beside the deepest one
// (at 512 open elements, the frame's own html and body counted), so nothing is written deeper.
// The parts that complete a table already open (section, row, cell) may go three further.
constexpr std::size_t kMaxDepth = 400;

enum class Place { Insert, Unwrap, CloseImplied, Wrap };
struct Placement {
  Place place;
  const char* wrapper = nullptr;
};

// Where the parser puts a start tag `name` after the open elements `open`.
Placement place_element(const std::vector<Open>& open, std::string_view name) {
  const Open* top = open.empty() ? nullptr : &open.back();
  const Mode mode = top ? top->mode : Mode::Body;
  const unsigned f = flags_of(name);
  // Anything a section, row or column group does not take makes the parser close one it added
  // itself; inside one written by the mail it is moved out of the table, so it is not written.
  const Placement elsewhere{top && top->implied ? Place::CloseImplied : Place::Unwrap};
  if (mode != Mode::Body) {
    switch (mode) {
      case Mode::Table:
        if (name == "caption" || name == "colgroup" || name == "tbody" || name == "thead" || name == "tfoot" ||
            name == "style")
          return {Place::Insert};
        if (name == "col") return {Place::Wrap, "colgroup"};
        if (name == "tr" || name == "td" || name == "th") return {Place::Wrap, "tbody"};
        return {Place::Unwrap};
      case Mode::Section:
        if (name == "tr" || name == "style") return {Place::Insert};
        if (name == "td" || name == "th") return {Place::Wrap, "tr"};
        return elsewhere;
      case Mode::Row:
        if (name == "td" || name == "th" || name == "style") return {Place::Insert};
        return elsewhere;
      case Mode::ColumnGroup:
        if (name == "col") return {Place::Insert};
        return elsewhere;
      case Mode::Body:
        break;
    }
  }
  // In a cell, a caption or outside any table: the rules of the body (a cell's own part, a row or
  // another cell, would close the cell).
  if (open.size() >= kMaxDepth) return {Place::Unwrap};
  if (f & kTablePart) return {Place::Unwrap};
  if (!top) return {Place::Insert};
  if ((f & kClosesP) && top->p_in_button_scope) return {Place::Unwrap};
  if ((f & kHeading) && (top->flags & kHeading)) return {Place::Unwrap};
  if (name == "li" && top->open_item) return {Place::Unwrap};
  if ((name == "dd" || name == "dt") && top->open_definition) return {Place::Unwrap};
  if (name == "a" && top->open_link) return {Place::Unwrap};
  if ((name == "rb" || name == "rtc" || name == "rp" || name == "rt") && top->ruby_in_scope &&
      (top->flags & kImpliedEnd) && !((name == "rp" || name == "rt") && top->name == "rtc"))
    return {Place::Unwrap};
  return {Place::Insert};
}

bool is_html_whitespace(std::string_view s) {
  for (char c : s)
    if (!std::strchr(" \t\n\f\r", c) || c == '\0') return false;
  return true;
}

class Rebuilder {
 public:
  explicit Rebuilder(const SanitizePolicy& policy) : policy_(policy) {}

  std::string run(const GumboNode* root) {
    stack_.push_back({&root->v.element.children, 0, kNone});
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next >= top.children->length) {
        const std::size_t written = top.written;
        stack_.pop_back();
        if (written != kNone)
          while (open_.size() > written) close_top();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          write_text(node->v.text.text);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          element(node->v.element);
          break;
        default:  // comments and the document type
          break;
      }
    }
    while (!open_.empty()) close_top();
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Frame {
    const GumboVector* children;
    unsigned next = 0;
    std::size_t written = kNone;  // depth of the written element this frame fills; kNone for a removed one
  };

  void element(const GumboElement& el) {
    const std::string name = element_name(el);
    if (policy_.drop_with_content.contains(name)) return;
    const GumboVector* children = &el.children;
    // Only HTML elements can be kept: an SVG or MathML element of the same name (style, a, img) is
    // parsed and run by other rules, so it goes and its text stays as text.
    if (!policy_.elements.contains(name) || el.tag_namespace != GUMBO_NAMESPACE_HTML) {
      stack_.push_back({children, 0, kNone});
      return;
    }
    Placement p;
    while (true) {
      p = place_element(open_, name);
      if (p.place == Place::CloseImplied) close_top();
      else if (p.place == Place::Wrap) open_element(p.wrapper, nullptr, true);
      else break;
    }
    if (p.place == Place::Unwrap) {
      stack_.push_back({children, 0, kNone});
      return;
    }
    if (is_raw_text(name)) {
      // Raw text is written unescaped, as the browser reads it; a "<" in it could close the
      // element or open a comment, so such an element is not written at all.
      std::string raw;
      if (!raw_text_of(el, raw)) return;
      std::string block;
      write_open_tag(block, name, el);
      block += raw;
      block += "</" + name + ">";
      if (policy_.raw_text_filter && !policy_.raw_text_filter(name, block)) return;
      emit(block);
      return;
    }
    open_element(name, &el, false);
    if (is_void(name)) {
      open_.pop_back();
      return;
    }
    // The parser drops one line feed right after these start tags: a leading one is written twice.
    if (name == "pre" || name == "listing" || name == "textarea") newline_dropped_ = true;
    stack_.push_back({children, 0, open_.size() - 1});
  }

  void open_element(std::string_view name, const GumboElement* el, bool implied) {
    std::string tag;
    if (el) write_open_tag(tag, std::string(name), *el);
    else tag = "<" + std::string(name) + ">";
    emit(tag);
    open_.push_back(open_inside(open_.empty() ? nullptr : &open_.back(), std::string(name), implied));
  }

  void close_top() {
    emit("</" + open_.back().name + ">");
    open_.pop_back();
  }

  void emit(std::string_view markup) {
    newline_dropped_ = false;
    out_ += markup;
  }

  void write_text(std::string_view text) {
    if (text.empty()) return;
    // Inside a table's structure the parser moves any text but white space out of the table.
    if (!open_.empty() && open_.back().mode != Mode::Body && !is_html_whitespace(text)) return;
    if (newline_dropped_ && text[0] == '\n') out_ += '\n';
    newline_dropped_ = false;
    escape_text(out_, text);
  }

  static bool raw_text_of(const GumboElement& el, std::string& raw) {
    for (unsigned i = 0; i < el.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
      if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE &&
          child->type != GUMBO_NODE_CDATA)
        return false;
      raw += child->v.text.text;
    }
    return raw_text_writable(raw);
  }

  bool attribute_allowed(const std::string& element, std::string_view attr) const {
    if (policy_.generic_attributes.contains(attr)) return true;
    auto it = policy_.element_attributes.find(element);
    return it != policy_.element_attributes.end() && it->second.contains(attr);
  }

  void write_open_tag(std::string& out, const std::string& name, const GumboElement& el) const {
    if (policy_.element_hook) {
      std::vector<std::string> names;
      names.reserve(el.attributes.length);
      for (unsigned i = 0; i < el.attributes.length; ++i)
        names.push_back(lower(static_cast<const GumboAttribute*>(el.attributes.data[i])->name));
      std::vector<std::pair<std::string_view, std::string_view>> attributes;
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE) attributes.emplace_back(names[i], a->value);
      }
      policy_.element_hook(name, attributes);
    }
    out += '<';
    out += name;
    const bool is_link = name == "a" && policy_.link_rel.has_value();
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      if (a->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string attr = lower(a->name);
      std::string value = a->value;
      if (attr == "class") {
        auto it = policy_.element_classes.find(name);
        if (it == policy_.element_classes.end()) continue;
        value = filter_classes(value, it->second);
        if (value.empty()) continue;
      } else {
        if (is_link && attr == "rel") continue;
        if (!attribute_allowed(name, attr)) continue;
        if (policy_.url_attributes.contains(attr) && !url_allowed(value, policy_.url_schemes)) continue;
      }
      if (policy_.attribute_filter && !policy_.attribute_filter(name, attr, value)) continue;
      out += ' ';
      out += attr;
      out += "=\"";
      escape_attribute(out, value);
      out += '"';
    }
    if (is_link) {
      out += " rel=\"";
      escape_attribute(out, *policy_.link_rel);
      out += '"';
    }
    out += '>';
  }

  const SanitizePolicy& policy_;
  std::string out_;
  std::vector<Frame> stack_;
  std::vector<Open> open_;
  bool newline_dropped_ = false;  // a pre was just opened: its first line feed is not read
};

}  // namespace

bool url_allowed(std::string_view value, const Names& schemes) {
  // Browsers ignore surrounding blanks and controls and drop tabs and line feeds anywhere in a
  // URL, so "java\tscript:" is a script URL: read the scheme the same way.
  std::string url;
  for (char c : value) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    url += c;
  }
  std::size_t b = 0;
  while (b < url.size() && static_cast<unsigned char>(url[b]) <= 0x20) ++b;
  url.erase(0, b);
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos) return true;
  const std::size_t stop = url.find_first_of("/?#");
  if (stop != std::string::npos && stop < colon) return true;  // a relative path that holds a colon
  const std::string scheme = lower(std::string_view(url).substr(0, colon));
  return schemes.contains(scheme);
}

SanitizePolicy default_policy() {
  SanitizePolicy p;
  p.elements = {"a",      "abbr",    "acronym", "area",  "article", "aside",  "b",       "bdi",  "bdo",
                "blockquote", "br",  "caption", "center", "cite",   "code",   "col",     "colgroup", "data",
                "dd",     "del",     "details", "dfn",   "div",     "dl",     "dt",      "em",   "figcaption",
                "figure", "footer",  "h1",      "h2",    "h3",      "h4",     "h5",      "h6",   "header",
                "hgroup", "hr",      "i",       "img",   "ins",     "kbd",    "li",      "map",  "mark",
                "nav",    "ol",      "p",       "pre",   "q",       "rp",     "rt",      "rtc",  "ruby",
                "s",      "samp",    "small",   "span",  "strike",  "strong", "sub",     "summary", "sup",
                "table",  "tbody",   "td",      "th",    "thead",   "time",   "tr",      "tt",   "u",
                "ul",     "var",     "wbr"};
  p.drop_with_content = {"script", "style"};
  p.generic_attributes = {"lang", "title"};
  const Names table_cell = {"align", "char", "charoff"};
  p.element_attributes = {
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", table_cell},
      {"tfoot", table_cell},
      {"thead", table_cell},
      {"tr", table_cell},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
  };
  p.url_schemes = {"bitcoin", "ftp",  "ftps",  "geo",   "http", "https",       "im",  "irc",    "ircs",
                   "magnet",  "mailto", "mms", "mx",    "news", "nntp",        "openpgp4fpr", "sip", "sms",
                   "smsto",   "ssh",  "tel",   "url",   "webcal", "wtai",      "xmpp"};
  p.url_attributes = {"href", "src", "cite", "longdesc", "usemap", "background", "poster", "action",
                      "formaction", "data", "codebase", "srcset", "xlink:href"};
  p.link_rel = "noopener noreferrer";
  return p;
}

std::string sanitize(std::string_view input, const SanitizePolicy& policy) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  if (!output) return {};
  std::string out = Rebuilder(policy).run(output->root);
  gumbo_destroy_output(&options, output);
  return out;
}

}  // namespace torvelle::html
