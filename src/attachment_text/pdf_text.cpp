// PDF text through poppler-cpp, from the bytes in memory. Called only in the extraction child:
// poppler is a large parser of hostile input, so it runs where a hang or crash costs one child.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <string>

#include "attachment_text/extract.h"

namespace torvelle::attachment_text {

namespace {

// Page texts beyond this cannot survive the normaliser's limit in any orderly document.
constexpr std::size_t kMaxCollectedBytes = 16 * 1024 * 1024;

void silent(const std::string&, void*) {}

}  // namespace

std::optional<std::string> pdf_document_text(std::span<const std::uint8_t> pdf) {
  if (pdf.empty() || pdf.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  // Poppler reports damaged files on standard error unless told otherwise.
  poppler::set_debug_error_function(silent, nullptr);
  try {
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(reinterpret_cast<const char*>(pdf.data()), static_cast<int>(pdf.size())));
    if (!doc || doc->is_locked()) return std::nullopt;
    std::string out;
    const int pages = doc->pages();
    for (int i = 0; i < pages && out.size() < kMaxCollectedBytes; ++i) {
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) continue;
      const poppler::byte_array utf8 = page->text().to_utf8();
      if (!out.empty()) out += '\n';
      out.append(utf8.data(), utf8.size());
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace torvelle::attachment_text
