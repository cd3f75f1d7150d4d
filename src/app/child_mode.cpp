#include "app/child_mode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/unicode.h"

namespace torvelle::app {

std::optional<attachment_text::DocumentKind> document_kind_from_name(std::string_view name) {
  using attachment_text::DocumentKind;
  if (name == "pdf") return DocumentKind::Pdf;
  if (name == "docx") return DocumentKind::Docx;
  if (name == "odt") return DocumentKind::Odt;
  if (name == "text") return DocumentKind::Text;
  return std::nullopt;
}

bool is_child_mode(int argc, char** argv) { return argc > 1 && std::string_view(argv[1]) == kExtractSwitch; }

int run_child_mode(int argc, char** argv, int in_fd, int out_fd) {
  if (argc < 3) return 0;
  std::string_view name = argv[2];
  if (!unicode::is_valid_utf8(name)) return 0;
  auto kind = document_kind_from_name(name);
  if (!kind) return 0;

  // One byte beyond the limit is enough to know that a document is too long.
  constexpr std::size_t kReadLimit = attachment_text::kMaxDocumentBytes + 1;
  std::vector<std::uint8_t> doc;
  doc.reserve(64 * 1024);
  std::uint8_t buf[64 * 1024];
  while (doc.size() < kReadLimit) {
    std::size_t want = std::min(sizeof buf, kReadLimit - doc.size());
    ssize_t n = ::read(in_fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    doc.insert(doc.end(), buf, buf + n);
  }

  auto text = attachment_text::extract_document_text(*kind, doc);
  if (!text) return 0;
  const char* p = text->data();
  std::size_t left = text->size();
  while (left > 0) {
    ssize_t n = ::write(out_fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace torvelle::app
