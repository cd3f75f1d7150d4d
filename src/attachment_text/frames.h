// The framing between the extraction parent and a child that reads many documents in a row
// (the child mode's "batch" word). A request is the kind word's length (one byte), the kind word
// and the document's length (four bytes, most significant first) followed by its bytes. Each
// request gets one answer: one byte (1 with text, 0 without), the text's length in the same four
// bytes and the text. The end of the child's input at a request boundary ends the child.
// Pure helpers; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvelle::attachment_text {

inline constexpr std::string_view kBatchWord = "batch";
inline constexpr std::size_t kAnswerHeadBytes = 5;

inline void append_u32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 24) & 0xff));
  out.push_back(static_cast<char>((v >> 16) & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
  out.push_back(static_cast<char>(v & 0xff));
}

inline std::uint32_t read_u32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Everything of a request before the document's bytes; documents are at most kMaxDocumentBytes,
// kind words a few letters.
inline std::string request_head(std::string_view kind_word, std::size_t size) {
  std::string out;
  out.push_back(static_cast<char>(kind_word.size()));
  out.append(kind_word);
  append_u32(out, static_cast<std::uint32_t>(size));
  return out;
}

inline std::string answer_head(bool has_text, std::size_t size) {
  std::string out;
  out.push_back(has_text ? '\1' : '\0');
  append_u32(out, static_cast<std::uint32_t>(size));
  return out;
}

}  // namespace torvelle::attachment_text
