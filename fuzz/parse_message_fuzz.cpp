// libFuzzer target: parse_message and the text converters on arbitrary bytes. Besides crashes,
// sanitizer reports and timeouts, it checks that every text the parse hands on is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/unicode.h"
#include "mime/forwarded.h"
#include "mime/html_to_text.h"
#include "mime/parse_message.h"

namespace {

void require_utf8(std::string_view s) {
  if (!torvelle::unicode::is_valid_utf8(s)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::mime;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (auto pm = parse_message(raw)) {
    require_utf8(pm->subject);
    require_utf8(pm->from_name);
    require_utf8(pm->to_addrs);
    require_utf8(pm->body_text);
    require_utf8(pm->body_html);
    require_utf8(pm->preview);
    for (const auto& a : pm->attachments) require_utf8(a.name);
    for (const auto& f : pm->fwd_attached) {
      require_utf8(f.name);
      require_utf8(f.subject);
    }
    if (torvelle::unicode::char_count(pm->preview) > kPreviewChars) __builtin_trap();
  }
  std::string text = torvelle::unicode::to_valid_utf8(raw);
  require_utf8(html_to_text(text));
  forwarded_original_sender(text, true);
  subject_has_forward_prefix(text);
  return 0;
}
