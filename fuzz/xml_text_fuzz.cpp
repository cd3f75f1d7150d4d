// libFuzzer target: XML text under the DOCX and the ODT rules, on arbitrary text (the first byte
// picks the rules). The walk must stop within one text node of its limit, and whatever comes out
// must normalise to valid UTF-8 within the character limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attachment_text/extract.h"
#include "lib/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::attachment_text;
  if (size == 0) return 0;
  const auto& rules = (data[0] & 1) ? odt_rules() : docx_rules();
  const std::string_view xml(reinterpret_cast<const char*>(data + 1), size - 1);
  auto raw = xml_document_text(xml, rules);
  if (!raw) return 0;
  if (raw->size() > kMaxXmlTextBytes + xml.size()) __builtin_trap();
  auto text = normalize_extracted_text(torvelle::unicode::to_valid_utf8(*raw));
  if (text && (text->empty() || torvelle::unicode::char_count(*text) > kMaxTextChars)) __builtin_trap();
  return 0;
}
