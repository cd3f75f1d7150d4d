/*
 * Builds one constant policy on first use and passes it to the general sanitiser on each call.
 */
#include "html/model_html.h"

namespace torvelle::html {

const SanitizePolicy& model_html_policy() {
  static const SanitizePolicy policy = [] {
    SanitizePolicy p;
    p.elements = {"p", "br", "b", "strong", "i", "em", "u", "s", "ul", "ol", "li", "blockquote", "a"};
    p.drop_with_content = {"script", "style"};
    p.generic_attributes = {"lang", "title"};
    p.element_attributes = {{"a", {"href"}}};
    p.url_schemes = {"http", "https", "mailto"};
    // Without this entry the schemes above are not checked; with it "javascript:x" loses its href
    // but the link text stays.
    p.url_attributes = {"href"};
    p.link_rel = "noopener noreferrer";
    return p;
  }();
  return policy;
}

std::string model_html_clean(std::string_view html) { return sanitize(html, model_html_policy()); }

}  // namespace torvelle::html
