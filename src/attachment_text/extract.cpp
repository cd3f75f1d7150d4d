/*
 * Picks the reader for a document's kind and sends its raw text through one shared normalisation.
 * DOCX and ODT differ only in the archive member read and in the rule table that tells the XML
 * walk which elements hold text or add white space. A reader that gives nothing ends the
 * extraction without a result.
 */
#include "attachment_text/extract.h"

#include "lib/unicode.h"

namespace torvelle::attachment_text {

namespace {

const XmlTextRules kDocx{
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main", {"t"}, {"p"}, {"br", "cr"}, {"tab"}, {}};
// `p` and `h` stand in two lists because they hold the text and also end its line; in the table
// above `t` holds the text and `p` only ends the line.
const XmlTextRules kOdt{
    "urn:oasis:names:tc:opendocument:xmlns:text:1.0", {"p", "h"}, {"p", "h"}, {"line-break"}, {"tab"}, {"s"}};

}  // namespace

const XmlTextRules& docx_rules() { return kDocx; }
const XmlTextRules& odt_rules() { return kOdt; }

std::string_view document_kind_word(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Pdf: return "pdf";
    case DocumentKind::Docx: return "docx";
    case DocumentKind::Odt: return "odt";
    case DocumentKind::Text: return "text";
  }
  return "text";
}

std::optional<DocumentKind> document_kind_from_word(std::string_view word) {
  if (word == "pdf") return DocumentKind::Pdf;
  if (word == "docx") return DocumentKind::Docx;
  if (word == "odt") return DocumentKind::Odt;
  if (word == "text") return DocumentKind::Text;
  return std::nullopt;
}

std::optional<std::string> extract_document_text(DocumentKind kind, std::span<const std::uint8_t> bytes) {
  // Exactly 20,971,520 bytes still pass.
  if (bytes.size() > kMaxDocumentBytes) return std::nullopt;
  std::optional<std::string> raw;
  switch (kind) {
    case DocumentKind::Pdf:
      raw = pdf_document_text(bytes);
      break;
    case DocumentKind::Docx:
    case DocumentKind::Odt: {
      const bool docx = kind == DocumentKind::Docx;
      auto xml = zip_member_text(bytes, docx ? "word/document.xml" : "content.xml");
      if (xml) raw = xml_document_text(*xml, docx ? kDocx : kOdt);
      break;
    }
    case DocumentKind::Text:
      raw = unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      break;
  }
  if (!raw) return std::nullopt;
  return normalize_extracted_text(*raw);
}

}  // namespace torvelle::attachment_text
