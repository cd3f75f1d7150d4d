// MimeMessage: one raw message parsed into plain records, the base every road that reads mail
// builds on (synchronisation, reading, forwarding, attachment downloads).
// The parse keeps GMime's objects inside; what callers see is the part list in document order
// (the parts of attached messages included), each part with its kind, place in the tree, IMAP
// section number and decoded size, the typed header values of the message and of every attached
// message, and per message the three ordered lists that say which parts are text bodies, HTML
// bodies and attachments. That classification is made here, once, for all callers.
// Mail is hostile: the tree walk stops at kMaxPartDepth levels (deeper parts are not listed),
// sizes and contents are computed on demand, and text is always valid UTF-8.
// A MimeMessage is used by one thread at a time; separate messages may be parsed and read on
// separate threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvelle::mime {

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
// Multipart and attached-message levels walked below a message's top.
inline constexpr unsigned kMaxPartDepth = 48;

enum class PartKind : std::uint8_t { Text, Html, Binary, Multipart, Message };

// One entry of an address header; a group contributes its members.
struct Address {
  std::string name;  // decoded display name, "" when there is none
  std::string addr;  // as written, "" when the entry carries no address
};

struct MessageHeaders {
  std::optional<std::string> subject;  // decoded, not trimmed
  std::optional<std::string> message_id;
  std::vector<Address> from, to, cc, bcc, reply_to;
  std::vector<std::string> references;   // without angle brackets, in header order
  std::vector<std::string> in_reply_to;  // identifiers of In-Reply-To
  std::optional<std::int64_t> date;      // Unix seconds (UTC) of a readable Date header
};

struct MimePart {
  PartKind kind = PartKind::Binary;
  std::string content_type;       // "type/subtype" lower-case (text/plain when the header is missing)
  bool has_content_type = false;  // the part has its own Content-Type header
  std::string charset;            // the charset parameter as written, "" when none
  std::string disposition;        // lower-case disposition type, "" when none
  std::optional<std::string> file_name;  // Content-Disposition filename, else Content-Type name
  std::string content_id;                // Content-ID without white space and angle brackets
  std::optional<std::string> section;    // IMAP section number; none for a multipart message top
  std::size_t parent = kNoIndex;         // the enclosing multipart or attached-message part
  std::vector<std::size_t> children;     // a multipart's parts; an attached message's top part
  std::size_t message = 0;               // index in messages() of the message the part belongs to
  unsigned depth = 0;                    // 0 for the top part of the top-level message
};

struct MessageInfo {
  MessageHeaders headers;
  std::size_t top = kNoIndex;       // its top part; kNoIndex when it has no body
  std::size_t container = kNoIndex;  // the Message part that holds it; kNoIndex for the top level
  std::vector<std::size_t> text_bodies, html_bodies, attachments;
};

class MimeMessage {
 public:
  // Nothing when the parser refuses the bytes (empty input, no header line at the start).
  static std::optional<MimeMessage> parse(std::string_view raw);

  MimeMessage(MimeMessage&&) noexcept;
  MimeMessage& operator=(MimeMessage&&) noexcept;
  ~MimeMessage();

  const std::vector<MimePart>& parts() const;
  // messages()[0] is the message itself; the others are attached messages in document order.
  const std::vector<MessageInfo>& messages() const;
  // The attached message a Message part holds, or kNoIndex.
  std::size_t message_of_part(std::size_t part) const;

  // Decoded bytes (transfer encoding undone); an attached message as it was written.
  std::string part_bytes(std::size_t part) const;
  // Decoded size in bytes, computed once per part.
  std::uint64_t part_size(std::size_t part) const;
  // Text and HTML parts: their text in UTF-8 from the declared charset. Other parts: their bytes
  // read as UTF-8 with invalid sequences replaced.
  std::string part_text(std::size_t part) const;

  // The first plain-text body; without one, the first HTML body rendered by html_to_text.
  std::string body_text(std::size_t message = 0) const;
  // The first HTML body; without one, the first plain-text body rendered by text_to_html ("" for
  // an empty text).
  std::string body_html(std::size_t message = 0) const;

  // The part with that IMAP section number, or kNoIndex.
  std::size_t find_section(std::string_view section) const;

 private:
  struct Impl;
  explicit MimeMessage(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Which parts of one message are its text bodies, HTML bodies and attachments, from the part
// records alone (kind, content type, disposition, file name, children), starting at the
// message's top part. MimeMessage::parse fills every MessageInfo with it; a caller that knows
// a message's structure without its bytes can build the records and get the same answer.
// The rules follow the JMAP body-structure walk (RFC 8621, 4.1.4); inline pictures, audio and
// video are always listed as attachments as well.
struct BodyLists {
  std::vector<std::size_t> text_bodies, html_bodies, attachments;
};
BodyLists classify_parts(const std::vector<MimePart>& parts, std::size_t top);

// A plain text as the minimal HTML document the HTML body of a text-only message holds: the text
// with "<", ">" and "&" as character references and each line break as "<br/>", inside
// "<html><body>" and "</body></html>".
std::string text_to_html(std::string_view text);

}  // namespace torvelle::mime
