#include "html/sanitizer.h"

#include <gumbo.h>

#include <cstring>
#include <vector>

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

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

void escape_text(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void escape_attribute(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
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

class Rebuilder {
 public:
  explicit Rebuilder(const SanitizePolicy& policy) : policy_(policy) {}

  std::string run(const GumboNode* root) {
    struct Frame {
      const GumboVector* children;
      unsigned next = 0;
      std::string close;  // closing tag written when the frame ends ("" for a removed element)
      bool raw = false;
    };
    std::vector<Frame> stack;
    stack.push_back({&root->v.element.children, 0, {}, false});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next >= top.children->length) {
        out_ += top.close;
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          escape_text(out_, node->v.text.text);
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const std::string name = element_name(node->v.element);
          if (policy_.drop_with_content.contains(name)) break;
          const GumboVector* children = &node->v.element.children;
          // Only HTML elements can be kept: an SVG or MathML element of the same name (style, a,
          // img) is parsed and run by other rules, so it goes and its text stays as text.
          if (!policy_.elements.contains(name) || node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) {
            // Removed element: its content is rebuilt in its place.
            stack.push_back({children, 0, {}, false});
            break;
          }
          if (is_raw_text(name)) {
            // Raw text is written unescaped, as the browser reads it; a "<" in it could close the
            // element or open a comment, so such an element is not written at all.
            std::string raw;
            if (!raw_text_of(node->v.element, raw)) break;
            write_open_tag(name, node->v.element);
            out_ += raw;
            out_ += "</" + name + ">";
            break;
          }
          write_open_tag(name, node->v.element);
          if (is_void(name)) break;
          // The parser drops one line feed right after these start tags: keep a leading one.
          if ((name == "pre" || name == "listing" || name == "textarea") && children->length > 0) {
            const auto* first = static_cast<const GumboNode*>(children->data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n')
              out_ += '\n';
          }
          stack.push_back({children, 0, "</" + name + ">", false});
          break;
        }
        default:  // comments and the document type
          break;
      }
    }
    return std::move(out_);
  }

 private:
  static bool raw_text_of(const GumboElement& el, std::string& raw) {
    for (unsigned i = 0; i < el.children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(el.children.data[i]);
      if (child->type != GUMBO_NODE_TEXT && child->type != GUMBO_NODE_WHITESPACE &&
          child->type != GUMBO_NODE_CDATA)
        return false;
      raw += child->v.text.text;
    }
    return raw.find('<') == std::string::npos;
  }

  bool attribute_allowed(const std::string& element, std::string_view attr) const {
    if (policy_.generic_attributes.contains(attr)) return true;
    auto it = policy_.element_attributes.find(element);
    return it != policy_.element_attributes.end() && it->second.contains(attr);
  }

  void write_open_tag(const std::string& name, const GumboElement& el) {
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
    out_ += '<';
    out_ += name;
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
      out_ += ' ';
      out_ += attr;
      out_ += "=\"";
      escape_attribute(out_, value);
      out_ += '"';
    }
    if (is_link) {
      out_ += " rel=\"";
      escape_attribute(out_, *policy_.link_rel);
      out_ += '"';
    }
    out_ += '>';
  }

  const SanitizePolicy& policy_;
  std::string out_;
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
