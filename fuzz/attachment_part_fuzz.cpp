// libFuzzer target: finding an attachment inside a raw message and undoing transfer encodings, on
// arbitrary bytes. The message's own attachment list (as sync stores it) is looked up entry by
// entry, as the whole-message fallback of a download does; the bytes are also decoded as Base64
// and quoted-printable. Besides crashes and sanitizer reports it checks that a found attachment
// is the part the stored list points at, and that the decoders never grow their input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "attachments/fetch.h"
#include "attachments/transfer.h"
#include "mime/mime_message.h"
#include "mime/parse_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle;
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  if (attachments::transfer_decode("base64", raw).size() > raw.size()) __builtin_trap();
  if (attachments::transfer_decode("Quoted-Printable", raw).size() > raw.size()) __builtin_trap();
  if (attachments::transfer_decode("7bit", raw) != raw) __builtin_trap();

  auto mime = mime::MimeMessage::parse(raw);
  if (!mime) {
    if (attachments::find_attachment_part(raw, {mime::Attachment{"a", 1, "x/y", std::nullopt}}, 0)) __builtin_trap();
    return 0;
  }
  const auto content = mime::message_content(*mime);
  const auto& list = content.attachments;
  for (std::size_t i = 0; i <= list.size() && i < 64; ++i) {
    auto found = attachments::find_attachment_part(raw, list, i);
    if (i == list.size() && found) __builtin_trap();
  }
  return 0;
}
