#include "attachment_text/extract.h"

#include <string_view>

#include "lib/unicode.h"

namespace torvelle::attachment_text {

std::optional<std::string> extract_document_text(DocumentKind kind, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxDocumentBytes) return std::nullopt;
  if (kind != DocumentKind::Text) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return unicode::to_valid_utf8(text);
}

}  // namespace torvelle::attachment_text
