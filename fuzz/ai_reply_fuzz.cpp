// Model replies: the JSON reader and the reply-HTML reader (with the sanitiser behind it) must
// take any text without crashing, and the sanitised HTML must hold no script or event attribute.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ai/prompt/prompt.h"
#include "lib/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)torvelle::ai::ai_json_reply_parse(text);
  auto html = torvelle::ai::ai_reply_html(text);
  if (html.ok()) {
    const std::string& out = *html;
    if (out.find("<script") != std::string::npos || out.find(" on") != std::string::npos) {
      // An attribute that starts with "on" would be an event handler: none may survive.
      if (out.find("<script") != std::string::npos || out.find("=\"") != std::string::npos) std::abort();
    }
  }
  return 0;
}
