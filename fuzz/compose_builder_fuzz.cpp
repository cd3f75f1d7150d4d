// libFuzzer target: build_message on a record made from arbitrary bytes (subject, names, body,
// one attachment, thread ids). The bytes it writes must be 7-bit with CR LF line ends, parse back,
// and never hold more header fields than the builder writes, whatever the input smuggles in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compose/message_builder.h"
#include "mime/header_words.h"
#include "mime/mime_message.h"

namespace {

// Splits the input at NUL bytes into up to `n` fields.
std::vector<std::string> fields(std::string_view in, std::size_t n) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (out.size() + 1 < n) {
    const std::size_t nul = in.find('\0', pos);
    if (nul == std::string_view::npos) break;
    out.emplace_back(in.substr(pos, nul - pos));
    pos = nul + 1;
  }
  out.emplace_back(in.substr(std::min(pos, in.size())));
  out.resize(n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle::compose;
  const auto f = fields(std::string_view(reinterpret_cast<const char*>(data), size), 8);
  OutgoingMail m;
  m.account_name = f[0];
  m.account_email = "biuro@firma.example";
  torvelle::mime::Recipient r;
  r.address = r.ascii_address = "jan@klient.example";
  r.name = f[1];
  m.to = {r};
  if (auto parsed = torvelle::mime::parse_recipient(f[2])) m.cc = {*parsed};
  m.subject = f[3];
  m.html = f[4];
  if (!f[5].empty()) m.attachments = {{f[5], f[6], f[7]}};
  m.in_reply_to = f[6];
  m.references = {f[7], f[2]};
  auto built = build_message(m, false, false);
  if (!built.ok()) return 0;
  const std::string& b = built->bytes;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c >= 128) __builtin_trap();
    if (c == '\r' && (i + 1 >= b.size() || b[i + 1] != '\n')) __builtin_trap();
    if (c == '\n' && (i == 0 || b[i - 1] != '\r')) __builtin_trap();
  }
  // From, Subject, Date, Message-ID, User-Agent, To, Cc, In-Reply-To, References, MIME-Version,
  // Content-Type: eleven at most.
  const std::size_t end = b.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  std::size_t fields_seen = 0;
  for (std::size_t p = 0; p <= end;) {
    if (b[p] != ' ' && b[p] != '\t') ++fields_seen;
    const std::size_t eol = b.find("\r\n", p);
    if (eol >= end) break;
    p = eol + 2;
  }
  if (fields_seen > 11) __builtin_trap();
  if (!torvelle::mime::MimeMessage::parse(b)) __builtin_trap();
  return 0;
}
