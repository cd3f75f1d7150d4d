// Text of one document for search, as the text-extraction child process computes it.
// Seam: the attachments subsystem fills in PDF, DOCX and ODT extraction and the normalisation of
// the text; until then only plain text yields a text. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace torvelle::attachment_text {

// In the order of their numeric codes.
enum class DocumentKind : std::uint8_t { Pdf = 0, Docx = 1, Odt = 2, Text = 3 };

inline constexpr std::size_t kMaxDocumentBytes = 20'971'520;

// None for documents above kMaxDocumentBytes and for those that cannot be read as their kind.
std::optional<std::string> extract_document_text(DocumentKind kind, std::span<const std::uint8_t> bytes);

}  // namespace torvelle::attachment_text
