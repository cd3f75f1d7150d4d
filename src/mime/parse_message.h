// parse_message: the one function that turns the bytes of a message into the record the local
// store keeps (header fields, bodies with inline pictures embedded, preview, attachment list,
// senders of attached mail, read-receipt request and report, calendar invitation,
// List-Unsubscribe data, importance and the list and automatic-mail marks), and
// message_content: the bodies and attachment list alone, for the roads that re-read a message
// they already stored (attachment downloads, forwards) and must see the same list positions.
// Pure: no database, no network, no shared state; any thread may call it. It writes nothing.
// Bounds for hostile input: pictures are embedded only up to 2 MiB each and 64 MiB of data: URLs
// in all; calendar candidates are read only up to 512 KiB; the attached-message walk stops at
// depth 4 and 20 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/forwarded.h"
#include "mime/headers.h"
#include "mime/mime_message.h"

namespace torvelle::mime {

inline constexpr std::uint64_t kMaxEmbeddedPicture = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxEmbeddedHtmlBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxCalendarPart = 512 * 1024;
inline constexpr std::size_t kPreviewChars = 200;
inline constexpr std::size_t kMaxReplyToBytes = 320;
inline constexpr std::size_t kMaxAuthBytes = 4000;
// Name of an attachment that has none, in every UI language.
inline constexpr std::string_view kUnnamedAttachment = "załącznik";

// One entry of a message's attachment list. JSON keys: "name", "size", "mime", "part".
struct Attachment {
  std::string name;
  std::uint64_t size = 0;
  std::string mime;
  std::optional<std::string> part;  // IMAP section number; none inside an attached message
  bool operator==(const Attachment&) const = default;
};

struct ParsedMessage {
  std::optional<std::int64_t> date;  // Unix seconds (UTC)
  std::vector<std::string> references;
  std::string subject;
  std::string from_name;
  std::string from_addr;  // lower-case
  std::string to_addrs, cc_addrs, bcc_addrs;
  std::string body_text;
  std::string body_html;  // cid: pictures embedded as data: URLs
  std::string preview;
  std::vector<Attachment> attachments;
  std::vector<Forwarded> fwd_attached;
  std::string reply_to;  // lower-case, "" when absent or too long
  std::string auth;      // raw Authentication-Results, "" when absent or too long
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::optional<std::string> attachment_text;  // filled by callers that extract attachment text
  std::optional<std::string> mdn_to;
  bool mdn_same_domain = false;
  std::optional<std::string> mdn_original_message_id;
  std::optional<std::string> mdn_reporter;
  std::string mdn_disposition;
  std::optional<std::string> ics;
  std::optional<UnsubscribeHeaders> unsubscribe;
  int importance = 0;  // 1 high, 0 normal, -1 low
  bool is_list = false;
  bool is_automatic = false;
};

struct MessageContent {
  std::string body_text;
  std::string body_html;
  std::vector<Attachment> attachments;
  // For each attachment entry, its part in MimeMessage::parts() (for part_bytes).
  std::vector<std::size_t> attachment_parts;
};

// Bodies and the attachment list of the top-level message: pictures that the HTML references
// through "cid:" (followed by a quote, ")", white space, ">" or the end) are embedded and left
// out of the list.
MessageContent message_content(const MimeMessage& mime);

// Nothing only when the MIME parser refuses the bytes; any other shortage gives empty fields.
std::optional<ParsedMessage> parse_message(std::string_view raw);
// The same for a message parsed already from `raw`, so that a caller that reads more of it (its
// documents for the search) parses it once.
ParsedMessage parse_message(const MimeMessage& mime, std::string_view raw);

// The first 200 characters of the text with white-space runs collapsed to single spaces.
std::string make_preview(std::string_view text);

}  // namespace torvelle::mime
