// libFuzzer target: ZIP archives from arbitrary bytes. Looks up the two document members and a
// name taken from the input; an answer must be valid UTF-8 and within the member limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "attachment_text/extract.h"
#include "lib/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::attachment_text;
  const std::span<const std::uint8_t> bytes(data, size);
  for (const char* name : {"word/document.xml", "content.xml"}) {
    auto text = zip_member_text(bytes, name);
    if (text && (text->size() > kMaxMemberBytes || !torvelle::unicode::is_valid_utf8(*text))) __builtin_trap();
  }
  if (size > 4) {
    const std::string name(reinterpret_cast<const char*>(data), 4);
    (void)zip_member_text(bytes, name);
  }
  (void)extract_document_text(DocumentKind::Docx, bytes);
  (void)extract_document_text(DocumentKind::Odt, bytes);
  return 0;
}
