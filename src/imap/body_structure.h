// BodyPart and the message-structure helpers: a BODYSTRUCTURE answer flattened into its leaf
// parts (section number, type, charset, transfer encoding, file name, content id, size, whether
// it counts as an attachment), a part's file name from its parameters, RFC 2047 words in a header
// value, and the text of one fetched part. The decoding of transfer encodings, charsets, RFC 2231
// parameters and encoded words is the MIME layer's: these functions write a small MIME text with
// the part's own header values and let it read that, so a fetched part decodes exactly as the
// same part of a whole message would. Pure, never failing, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imap/imap_response.h"

namespace torvelle::imap {

struct BodyPart {
  std::string section;                   // "1", "2", "1.2"; "1" for a message that is not multipart
  std::string mime;                      // "type/subtype", lower-case
  std::string charset;                   // as sent; "utf-8" when the part has no charset parameter
  std::string encoding;                  // transfer encoding, lower-case
  std::optional<std::string> file_name;  // from part_file_name
  std::optional<std::string> content_id;  // without white space and angle brackets
  std::uint32_t size = 0;                // encoded size in octets
  bool is_attachment = false;            // disposition attachment, a file name, or not text/plain or text/html
  bool operator==(const BodyPart&) const = default;
};

using MimeParams = std::vector<std::pair<std::string, std::string>>;

// The leaf parts in structure order (depth first); multipart containers are not parts, and a
// message/rfc822 part is one part that is not descended into. Structures nested deeper than
// kMaxStructureDepth are cut there.
inline constexpr unsigned kMaxStructureDepth = 48;
std::vector<BodyPart> body_structure_parts(const ImapValue& structure);

// The file name of a part from its Content-Disposition and Content-Type parameters (in the
// structure's order): the disposition's filename, else the type's name, with RFC 2231
// continuations and charsets and RFC 2047 words decoded, trimmed; none when empty.
std::optional<std::string> part_file_name(const MimeParams& disposition_params, const MimeParams& type_params);

// A header value with its RFC 2047 encoded words decoded; unchanged when it has none or the
// MIME layer cannot read it.
std::string raw_subject_decode(std::string_view text);

// The text of one fetched part: transfer encoding undone, charset converted to UTF-8. With
// `partial` the incomplete last line of a part fetched only in part is dropped (unless the bytes
// reach the part's size, so the part arrived whole). An HTML part is
// its HTML source when `as_text` is false and its plain-text rendering otherwise. A part the
// MIME layer cannot read gives "".
std::string body_part_decode(const BodyPart& part, std::string_view bytes, bool partial, bool as_text);

}  // namespace torvelle::imap
