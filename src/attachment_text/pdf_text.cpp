// PDF text through poppler-cpp, from the bytes in memory. Called only in the extraction child:
// poppler is a large parser of hostile input, so it runs where a hang or crash costs one child.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <memory>
#include <string>
#include <string_view>

#include "attachment_text/extract.h"

namespace torvelle::attachment_text {

namespace {

// Page texts beyond this cannot survive the normaliser's limit in any orderly document.
constexpr std::size_t kMaxCollectedBytes = 16 * 1024 * 1024;

void silent(const std::string&, void*) {}

// Every page of a PDF, and the catalogue that leads to the pages, is an indirect object, which
// the file spells "N G obj". Bytes without that word cannot give a page; poppler would still read
// them to the end, rebuilding a cross-reference table line by line: over a millisecond for 12 KB of
// noise.
bool holds_an_object(std::span<const std::uint8_t> pdf) {
  const std::string_view bytes(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  return bytes.find("obj") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> pdf_document_text(std::span<const std::uint8_t> pdf) {
  if (pdf.empty() || pdf.size() > static_cast<std::size_t>(INT_MAX) || !holds_an_object(pdf)) return std::nullopt;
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
