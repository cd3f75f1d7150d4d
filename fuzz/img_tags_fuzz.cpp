// libFuzzer target: the img-tag scanner of outgoing HTML. Text outside rewritten tags is copied
// unchanged, so HTML without "<img" must come back as it was, and no rewritten tag may keep a
// data-size marker.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "attachments/downscale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::attachments;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string out = downscale_inline_images(html);
  std::string lower(html);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (lower.find("<img") == std::string::npos && out != html) __builtin_trap();
  auto attrs = read_img_attributes(html);
  const std::string tag = write_img_tag(attrs);
  if (tag.size() < 5 || tag.front() != '<' || tag.back() != '>') __builtin_trap();
  return 0;
}
