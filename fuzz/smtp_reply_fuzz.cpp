// libFuzzer target: the SMTP client's reply reader on arbitrary server bytes. The first byte sets
// how the rest arrives (in pieces of 1 to 256 bytes); the reader must give the same replies and
// the same end as when everything arrived at once, since a server's bytes come in any split.
// Every reply it hands on has a code of 200 to 599, 1 to 512 lines, no control characters in its
// text, the text as its non-empty lines joined by blanks, and it always consumes bytes; a reader
// that waits for more never holds more than one reply's limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/smtp_client.h"

namespace {

using torvelle::smtp::SmtpReply;

constexpr std::size_t kReplyLimit = 64 * 1024;

void check(const SmtpReply& r) {
  if (r.code < 200 || r.code > 599) __builtin_trap();
  if (r.lines.empty() || r.lines.size() > 512) __builtin_trap();
  std::string joined;
  for (const auto& l : r.lines) {
    if (l.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += l;
  }
  if (joined != r.text) __builtin_trap();
  for (unsigned char c : r.text)
    if (c < 0x20 || c == 0x7f) __builtin_trap();
}

struct Outcome {
  std::vector<SmtpReply> replies;
  bool failed = false;
};

// Feeds `in` in pieces of `piece` bytes, reading every whole reply after each piece.
Outcome read_all(std::string_view in, std::size_t piece) {
  Outcome out;
  std::string buffer;
  for (std::size_t at = 0; at < in.size() && !out.failed; at += piece) {
    buffer.append(in.substr(at, piece));
    for (;;) {
      const std::size_t before = buffer.size();
      auto r = torvelle::smtp::smtp_reply_parse(buffer);
      if (!r) {
        out.failed = true;
        break;
      }
      if (!*r) {
        if (buffer.size() != before || buffer.size() > kReplyLimit) __builtin_trap();
        break;
      }
      if (buffer.size() >= before) __builtin_trap();
      check(**r);
      out.replies.push_back(std::move(**r));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome split = read_all(in, piece);
  const Outcome whole = read_all(in, in.size() + 1);
  if (split.failed != whole.failed || split.replies.size() != whole.replies.size()) __builtin_trap();
  for (std::size_t i = 0; i < split.replies.size(); ++i) {
    if (split.replies[i].code != whole.replies[i].code || split.replies[i].lines != whole.replies[i].lines)
      __builtin_trap();
  }
  return 0;
}
