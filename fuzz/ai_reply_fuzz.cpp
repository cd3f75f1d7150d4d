// Model replies: the JSON reader and the reply-HTML reader (with the sanitiser behind it) must
// take any text without crashing, and the reply HTML may only hold the eleven text elements with
// their few attributes: no script, no event handler, no link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "ai/prompt/prompt.h"
#include "lib/json.h"

namespace {

// Every tag of the sanitiser's output: its name and attribute names must be allowed. Text and
// attribute values are escaped, so each "<" starts a tag the sanitiser wrote.
void check_tags(std::string_view html) {
  static const std::set<std::string, std::less<>> elements = {"p",  "br", "b",  "strong", "i",         "em",
                                                              "u",  "ul", "ol", "li",     "blockquote"};
  static const std::set<std::string, std::less<>> attributes = {"lang", "title", "cite", "start"};
  std::size_t pos = 0;
  while ((pos = html.find('<', pos)) != std::string_view::npos) {
    std::size_t i = pos + 1;
    if (i < html.size() && html[i] == '/') ++i;
    std::size_t j = i;
    while (j < html.size() && html[j] != ' ' && html[j] != '>') ++j;
    if (!elements.contains(html.substr(i, j - i))) std::abort();
    while (j < html.size() && html[j] != '>') {
      while (j < html.size() && html[j] == ' ') ++j;
      std::size_t k = j;
      while (k < html.size() && html[k] != '=' && html[k] != '>' && html[k] != ' ') ++k;
      if (k > j && !attributes.contains(html.substr(j, k - j))) std::abort();
      if (k < html.size() && html[k] == '=') {
        // ="value": values never hold a double quote of their own.
        const std::size_t close = html.find('"', k + 2);
        if (close == std::string_view::npos) std::abort();
        k = close + 1;
      }
      j = k;
    }
    pos = j;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)torvelle::ai::ai_json_reply_parse(text);
  if (auto html = torvelle::ai::ai_reply_html(text); html.ok()) check_tags(*html);
  return 0;
}
