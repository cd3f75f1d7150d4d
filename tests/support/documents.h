// Documents made by the tests: ZIP archives written byte by byte (so sizes, flags and offsets can
// lie), minimal DOCX and ODT bodies, and a small PDF with a correct cross-reference table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::test {

// Every member after the name and data has its default, so a test names only what it bends.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::optional<std::uint32_t> declared_size{};  // written instead of the real size
  bool encrypted_flag = false;
  // Deflate data made elsewhere (for members too large to hold); `data` is then ignored.
  std::optional<std::string> raw_deflate{};
  std::uint32_t real_crc = 0;  // with raw_deflate
};

std::string raw_deflate(const std::string& data);
// A gzip member of `data` (as zlib writes it at level 6).
std::string gzip(std::string_view data);
// Raw deflate of `count` zero bytes; with its CRC.
std::pair<std::string, std::uint32_t> deflate_zeros(std::uint64_t count);
std::string make_zip(const std::vector<ZipEntry>& entries);
// Two central-directory entries over one local member.
std::string make_overlapping_zip(const std::string& member, const std::string& data);

inline constexpr const char* kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kOdtNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// document.xml with the given body (inside w:body).
std::string docx_xml(const std::string& body);
std::string docx(const std::string& body);
// content.xml with the given body (inside office:text).
std::string odt_xml(const std::string& body);
std::string odt(const std::string& body);

// A one-page PDF whose content stream is `content` (already PDF operators), with a correct xref.
std::string pdf_with_content(const std::string& content);
// The same with one page per content stream.
std::string pdf_with_pages(const std::vector<std::string>& contents);
// A one-page PDF showing `text` in Helvetica.
std::string pdf_text(const std::string& text);

}  // namespace torvelle::test
