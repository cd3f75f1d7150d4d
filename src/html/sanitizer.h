// The HTML sanitiser: parses untrusted HTML as a fragment of a <div> (libgumbo, which repairs any
// malformed markup) and rebuilds it from a policy's allow-lists. Elements outside the list are
// removed but their content stays, except the elements dropped with their content; attributes
// outside the lists go; a URL-valued attribute whose scheme is not allowed goes (relative URLs stay
// as written); comments go; links get the policy's `rel`. Only HTML elements are kept (an SVG or
// MathML element goes whatever its name, its text kept as text); a kept raw-text element (style)
// is written only when its text holds no "<". The rebuilt text is always well formed:
// every text and attribute value is escaped again, so nothing the input smuggled in survives as
// markup. It is also a fixed point: an HTML parser reads it back as the very tree it was written
// from, so sanitising it again changes nothing and the page shows what was checked. Where the
// cleaned tree has a shape the parser would rebuild otherwise (a block inside an open paragraph, a
// link inside a link, a list item inside an open one, table parts out of place, text inside a
// table's structure, nesting deeper than browsers keep), the element that does not fit goes and its
// content stays; a table row gets the section the parser would give it, and text where a table
// has only structure goes. Pure; a policy is read-only during a call, so any thread may sanitise with its own or a
// shared policy (the attribute filter must then be safe to call from those threads).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelle::html {

struct SanitizePolicy {
  std::set<std::string, std::less<>> elements;           // allowed element names (lower case)
  std::set<std::string, std::less<>> drop_with_content;  // removed together with everything inside
  std::set<std::string, std::less<>> generic_attributes; // allowed on every allowed element
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> element_attributes;
  // Values of `class` kept per element; an element not listed here loses its class attribute.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> element_classes;
  std::set<std::string, std::less<>> url_schemes;        // lower case, without ":"
  std::set<std::string, std::less<>> url_attributes;     // attributes whose value is a URL
  std::optional<std::string> link_rel;                   // set on every <a> that survives
  // Called for every allowed element before its attributes are judged, with the attributes as
  // parsed (names lower case), so that a filter can judge one attribute by the others.
  std::function<void(std::string_view element,
                     const std::vector<std::pair<std::string_view, std::string_view>>& attributes)>
      element_hook;
  // Called for every raw-text element (style) about to be written, with its whole markup from "<"
  // through its end tag: false leaves the element out.
  std::function<bool(std::string_view element, std::string_view markup)> raw_text_filter;
  // Called for every attribute the lists allow, after the URL check: false removes it.
  std::function<bool(std::string_view element, std::string_view attribute, std::string_view value)>
      attribute_filter;
};

// The default policy: the common text, table, list and media elements (75; neither font nor
// style), lang and title on every element, per-element attributes such as href on a and src on
// img, the ordinary URL schemes (no data:, no cid:), script and style dropped with their content,
// and links marked "noopener noreferrer".
SanitizePolicy default_policy();

// The cleaned HTML of `input` under `policy`. Never fails.
std::string sanitize(std::string_view input, const SanitizePolicy& policy);

// Is `value` allowed as a URL under `schemes`: relative (no scheme) or one of the schemes.
bool url_allowed(std::string_view value, const std::set<std::string, std::less<>>& schemes);

}  // namespace torvelle::html
