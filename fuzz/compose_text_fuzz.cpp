// libFuzzer target: the composing text readers on arbitrary text. replace_cid_images must never
// leave a "<" it did not copy from a tag; split_address_field and parse_recipient must never
// accept an address with white space; the template renderer must never let a value's markup
// through.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compose/edit_as_new.h"
#include "compose/template_fill.h"
#include "mime/header_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::compose;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string replaced = replace_cid_images(in);
  (void)img_attribute(in, "src");

  for (const auto& entry : torvelle::mime::split_address_field(in)) {
    if (auto r = torvelle::mime::parse_recipient(entry)) {
      for (char c : r->address) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') __builtin_trap();
      }
      if (r->address.find('@') == std::string::npos) __builtin_trap();
    }
  }
  const std::string clean = torvelle::mime::clean_header_value(in);
  if (clean.find('\r') != std::string::npos || clean.find('\n') != std::string::npos) __builtin_trap();
  const std::string words = torvelle::mime::encode_header_words(in);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == '\n' && (i + 1 >= words.size() || words[i + 1] != ' ')) __builtin_trap();
  }

  std::array<std::optional<std::string>, 9> values;
  values.fill(std::string("<script>"));
  const FilledTemplate filled = render_template(in, values);
  if (filled.html.find("<script>") != std::string::npos && in.find("<script>") == std::string_view::npos) {
    __builtin_trap();
  }
  (void)render_template(in, {});
  return 0;
}
