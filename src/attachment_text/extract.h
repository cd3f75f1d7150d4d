// Text of one document for search: PDF, DOCX, ODT or plain text turned into normalised plain text.
// Every stage is bounded (20 MiB of input, 32 MiB of an archive member, 800,000 bytes of collected
// XML text, 200,000 characters of output), because attachments are hostile input. The PDF, DOCX
// and ODT readers run only inside the extraction child process (run_text_extractor), so a parser
// that hangs or crashes ends only its child; plain text is converted in-process.
// Pure functions without shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mime/headers.h"

namespace torvelle::attachment_text {

using DocumentKind = mime::ExtractKind;

inline constexpr std::size_t kMaxDocumentBytes = 20'971'520;
inline constexpr std::size_t kMaxMemberBytes = 33'554'432;
inline constexpr std::size_t kMaxXmlTextBytes = 800'000;
inline constexpr std::size_t kMaxTextChars = 200'000;

// How one XML vocabulary gives text: the namespace its elements must have and the local names
// that hold text or add line feeds, tabs and spaces.
struct XmlTextRules {
  std::string_view ns;
  std::vector<std::string_view> text_elements;
  std::vector<std::string_view> end_newline_elements;
  std::vector<std::string_view> newline_elements;
  std::vector<std::string_view> tab_elements;
  std::vector<std::string_view> space_elements;
};

const XmlTextRules& docx_rules();
const XmlTextRules& odt_rules();

// The kind word of the child's command line ("pdf", "docx", "odt"; "text" for plain text).
std::string_view document_kind_word(DocumentKind kind);
// The kind for its exact lower-case word.
std::optional<DocumentKind> document_kind_from_word(std::string_view word);

// None for documents above kMaxDocumentBytes, for those that cannot be read as their kind and for
// those without any text after normalisation.
std::optional<std::string> extract_document_text(DocumentKind kind, std::span<const std::uint8_t> bytes);

// One member of a ZIP archive (exact, case-sensitive name) as UTF-8 text; none for an unreadable
// archive, a missing, encrypted, oversized or damaged member, or bytes that are not UTF-8.
std::optional<std::string> zip_member_text(std::span<const std::uint8_t> archive, std::string_view member);

// The raw text of an XML document under the rules; none only when the XML does not parse.
// DTD entities are never expanded and nothing outside the document is read.
std::optional<std::string> xml_document_text(std::string_view xml, const XmlTextRules& rules);

// The text of every page of a PDF held in memory; none when the document cannot be read.
std::optional<std::string> pdf_document_text(std::span<const std::uint8_t> pdf);

// Lines with their white space collapsed, runs of blank lines kept as one, at most
// kMaxTextChars characters; none when nothing is left.
std::optional<std::string> normalize_extracted_text(std::string_view text);

}  // namespace torvelle::attachment_text
