// libFuzzer target: PDF text through poppler on arbitrary bytes, as the extraction child runs it
// (no limits of the child here: run with -rss_limit_mb and -timeout). Start from a corpus of
// small PDFs; the answer, when there is one, must normalise within the character limit.
#include <cstddef>
#include <cstdint>

#include "attachment_text/extract.h"
#include "lib/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::attachment_text;
  auto text = extract_document_text(DocumentKind::Pdf, std::span<const std::uint8_t>(data, size));
  if (text && torvelle::unicode::char_count(*text) > kMaxTextChars) __builtin_trap();
  return 0;
}
