// Part types, address texts and the attached-message walk.
#include "mime/message_helpers.h"

#include <time.h>

#include "lib/unicode.h"
#include "mime/gmime_glue.h"

namespace torvelle::mime {

std::string part_content_type(const MimePart& part) {
  return part.has_content_type ? part.content_type : std::string("application/octet-stream");
}

// Entries without an address are passed over before the separator is written, so they leave no
// stray ", ".
std::string address_list_text(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    if (a.addr.empty()) continue;
    if (!out.empty()) out += ", ";
    out += a.addr;
  }
  return out;
}

std::vector<std::string> address_header_emails(std::string_view value) {
  std::string text(value);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::vector<std::string> out;
  InternetAddressList* list = internet_address_list_parse(detail::parser_options(), text.c_str());
  // A value that the parser cannot read gives an empty result, not an error.
  if (list == nullptr) return out;
  std::vector<Address> entries;
  detail::append_addresses(list, entries);
  // The parsed list is owned here and released once its addresses have been copied into `entries`.
  g_object_unref(list);
  for (const Address& a : entries) {
    std::string addr = unicode::to_lower(unicode::trim(a.addr));
    if (addr.find('@') != std::string::npos) out.push_back(std::move(addr));
  }
  return out;
}

std::string format_local_minutes(std::int64_t unix_seconds) {
  // localtime_r may keep a zone it read earlier; tzset picks up a changed TZ first.
  tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  // Where time_t is narrower than 64 bits the cast can change the value; such a time gives "" and
  // not a wrong date.
  if (static_cast<std::int64_t>(t) != unix_seconds) return {};
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buf[32];
  if (strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local) == 0) return {};
  return buf;
}

void attached_message_origins(const MimeMessage& mime, std::size_t message, unsigned depth,
                              std::vector<Forwarded>& out) {
  // The depth limit bounds the recursion through messages nested in messages. Both limits are
  // tested on entry, not for each attachment.
  if (depth > kMaxOriginDepth || out.size() > kMaxOriginRecords) return;
  if (message >= mime.messages().size()) return;
  for (std::size_t part : mime.messages()[message].attachments) {
    if (mime.parts()[part].kind != PartKind::Message) continue;
    const std::size_t inner = mime.message_of_part(part);
    if (inner == kNoIndex) continue;
    const MessageHeaders& h = mime.messages()[inner].headers;
    // Without a sender the attached message is passed over whole, including the messages inside
    // it.
    if (h.from.empty() || h.from.front().addr.empty()) continue;
    Forwarded record;
    record.addr = unicode::to_lower(h.from.front().addr);
    record.name = h.from.front().name;
    record.subject = std::string(unicode::trim(h.subject.value_or("")));
    if (h.date) record.date = format_local_minutes(*h.date);
    // Must be computed before the record is moved into `out`, because its subject cannot be relied
    // on afterwards.
    const bool loose = subject_has_forward_prefix(record.subject);
    out.push_back(std::move(record));
    std::vector<Forwarded> quoted = forwarded_original_sender(mime.body_text(inner), loose);
    out.insert(out.end(), std::make_move_iterator(quoted.begin()), std::make_move_iterator(quoted.end()));
    // Runs inside the loop, so the records are in depth-first order: a message, the originals
    // quoted in it, its own attached messages, then the next attachment.
    attached_message_origins(mime, inner, depth + 1, out);
  }
}

}  // namespace torvelle::mime
