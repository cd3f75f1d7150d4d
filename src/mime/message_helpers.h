// Helpers over a parsed MimeMessage: the content type of a part as the attachment list shows it,
// address lists as text, the addresses of a single header value, and the walk that collects the
// senders of attached (and, inside them, forwarded) messages.
// Pure functions; a MimeMessage is read by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mime/forwarded.h"
#include "mime/mime_message.h"

namespace torvelle::mime {

// The attached-message walk stops below this depth and once this many records are listed.
inline constexpr unsigned kMaxOriginDepth = 4;
inline constexpr std::size_t kMaxOriginRecords = 20;

// The lower-case "type/subtype" of the part, "application/octet-stream" without Content-Type.
std::string part_content_type(const MimePart& part);
// The addresses of the list (not its names), as written, joined with ", ".
std::string address_list_text(const std::vector<Address>& list);
// The lower-cased addresses (those with an at sign) of one address header value.
std::vector<std::string> address_header_emails(std::string_view value);

// For each attached message in `message`'s attachment list that has a sender: its record, then
// the forwarded originals quoted in its text, then the same for the messages it attaches.
// Dates are written in the computer's local time zone as "%Y-%m-%d %H:%M".
void attached_message_origins(const MimeMessage& mime, std::size_t message, unsigned depth,
                              std::vector<Forwarded>& out);

// Unix seconds as local "%Y-%m-%d %H:%M", "" when the time cannot be shown.
std::string format_local_minutes(std::int64_t unix_seconds);

}  // namespace torvelle::mime
