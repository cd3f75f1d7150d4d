// The display sanitiser on arbitrary input, remote images off and on: the output parsed again
// holds only HTML elements, no script element, no script-capable URL, no loading CSS in a style
// attribute, no remote picture when remote images are off; and cleaning it again changes nothing.
// TORVELLE_FUZZ_IMAGES=blocked or =allowed runs one image mode only (both when unset), so that each
// mode can have its own workers and corpus.
#include <gumbo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "html/mail_sanitize.h"

namespace {

void fail_unless(bool ok) {
  if (!ok) std::abort();
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void check(const GumboNode* node, bool remote) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  fail_unless(el.tag_namespace == GUMBO_NAMESPACE_HTML);
  fail_unless(el.tag != GUMBO_TAG_SCRIPT && el.tag != GUMBO_TAG_UNKNOWN);
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    const std::string name = a->name;
    fail_unless(!name.starts_with("on"));
    const std::string v = lowered(torvelle::html::url_strip(a->value));
    if (name == "href" || name == "src" || name == "cite") {
      fail_unless(!v.starts_with("javascript:") && !v.starts_with("vbscript:"));
      if (v.starts_with("data:")) fail_unless(el.tag == GUMBO_TAG_IMG && name == "src" && v.starts_with("data:image/"));
    }
    if (name == "style") fail_unless(!torvelle::html::css_loads(a->value, true));
    if (!remote && el.tag == GUMBO_TAG_IMG && name == "src")
      fail_unless(!v.starts_with("http:") && !v.starts_with("https:") && !v.starts_with("//"));
  }
  for (unsigned i = 0; i < el.children.length; ++i) check(static_cast<const GumboNode*>(el.children.data[i]), remote);
}

struct Modes {
  bool blocked = true, allowed = true;
};

Modes modes_from_environment() {
  Modes m;
  const char* only = std::getenv("TORVELLE_FUZZ_IMAGES");
  if (only && std::string_view(only) == "blocked") m.allowed = false;
  if (only && std::string_view(only) == "allowed") m.blocked = false;
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Modes modes = modes_from_environment();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool remote : {false, true}) {
    if (!(remote ? modes.allowed : modes.blocked)) continue;
    const std::string out = torvelle::html::sanitize_html(input, remote).clean_html;
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* parsed = gumbo_parse_with_options(&options, out.data(), out.size());
    for (unsigned i = 0; i < parsed->root->v.element.children.length; ++i)
      check(static_cast<const GumboNode*>(parsed->root->v.element.children.data[i]), remote);
    gumbo_destroy_output(&options, parsed);
    fail_unless(torvelle::html::sanitize_html(out, remote).clean_html == out);
  }
  return 0;
}
