/*
 * Turns the user's input into the parts a message is built from, and stops at the first problem it
 * meets. Recipients are parsed first, then the answered message is looked up under the Store lock,
 * and attachments are read into memory only after that lock is released. The account supplies just
 * the sender's name and address. The content type is judged from the file name alone, and the
 * receipt header is added to a message that is already in raw form.
 */
#include "outbox/prepare.h"

#include <filesystem>
#include <fstream>
#include <tuple>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mime/header_words.h"
#include "smtp/smtp_client.h"
#include "store/store.h"

namespace torvelle::outbox {
namespace {

// Tests for white space at byte i, which must be inside s. On a match, len is the byte length of
// the whole UTF-8 character; otherwise it is 1, so the caller moves on byte by byte.
bool is_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
  std::string_view rest = s.substr(i);
  for (std::string_view ws : {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf",
                              "\xe2\x81\x9f", "\xe3\x80\x80"}) {
    // substr stops at the end of the text, so a sequence cut short there simply doesn't match.
    if (rest.substr(0, ws.size()) == ws) {
      len = ws.size();
      return true;
    }
  }
  // U+2000..U+200A
  if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xe2 && static_cast<unsigned char>(rest[1]) == 0x80 &&
      static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8a) {
    len = 3;
    return true;
  }
  return false;
}

// A path ending in a slash has an empty file name, and "." or ".." names no file; these get a
// fixed name instead.
std::string file_name_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return "załącznik";
  return name;
}

}  // namespace

// Runs of white space count as one break, and leading or trailing ones add no empty entries: "  a
// b " gives "a" and "b".
std::vector<std::string> split_on_white_space(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    if (is_space_at(text, i, len)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before reuse.
      cur.clear();
    } else {
      // len is 1 here; a multi-byte character is put together again over several rounds.
      cur.append(text.substr(i, len));
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// One bad entry fails the whole field and drops those already parsed; the message quotes the field
// label and the entry.
Result<std::vector<mime::Recipient>> parse_address_list(std::string_view label, std::string_view text) {
  std::vector<mime::Recipient> out;
  for (const std::string& part : mime::split_address_field(text)) {
    auto r = mime::parse_recipient(part);
    if (!r) {
      return AppError::msg(i18n::trf("pole „{label}”: nieprawidłowy adres „{part}”",
                                     "field “{label}”: invalid address “{part}”",
                                     {i18n::arg("label", label), i18n::arg("part", part)}));
    }
    out.push_back(std::move(*r));
  }
  return out;
}

// Only the part after the last dot counts: "report.tar.GZ" becomes "gz" and gives
// application/gzip. "notes" and "notes." fall back to application/octet-stream.
std::string_view content_type_for_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"7z", "application/x-7z-compressed"},
      {"gz", "application/gzip"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"json", "application/json"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"log", "text/plain"},
      {"csv", "text/csv"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"xls", "application/vnd.ms-excel"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"xml", "application/xml"},
      {"eml", "message/rfc822"},
      {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},
  };
  // The views returned point at string literals, so they stay valid after name is gone.
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// Puts the new line before the first header, leaving the raw bytes as they are. raw must therefore
// begin with its header block.
std::string receipt_header_add(std::string_view raw, std::string_view name, std::string_view address) {
  std::string n = mime::clean_header_value(name);
  std::string a = mime::clean_header_value(address);
  // Tested on the cleaned name, so one that cleans to nothing gives the bare address form.
  std::string value = n.empty() ? "<" + a + ">" : mime::encode_header_words(n) + " <" + a + ">";
  std::string out = "Disposition-Notification-To: " + value + "\r\n";
  out.append(raw);
  return out;
}

// Nothing is stored or sent, so a failure at any step leaves nothing to undo.
Result<PreparedSend> send_prepare(store::Store& store, const SendInput& input, const smtp::SmtpAccount& account) {
  PreparedSend p;
  p.mail.to = TV_TRY(parse_address_list("Do", input.to));
  p.mail.cc = TV_TRY(parse_address_list("DW", input.cc));
  p.mail.bcc = TV_TRY(parse_address_list("UDW", input.bcc));
  if (input.reply_to_message_id) {
    using Row = std::tuple<std::int64_t, std::string, std::int64_t, std::optional<std::string>,
                           std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::int64_t>>;
    std::optional<Row> row;
    {
      auto guard = TV_TRY(store::store_lock(store));
      row = TV_TRY(store::query_optional<Row>(
          guard.conn(),
          "SELECT f.account_id, f.path, m.uid, m.message_id, m.refs, m.ticket_id, f.uidvalidity FROM messages m "
          "JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
          *input.reply_to_message_id));
    }
    // A reply whose original is gone fails here, rather than going out without its threading.
    if (!row) return msg_error("nie ma wiadomości, na którą odpowiadasz", "the message you're replying to is gone");
    ReplyTarget t;
    std::int64_t uid = 0;
    std::optional<std::string> refs;
    // The order must match the SELECT list; uid passes through a 64-bit local because the query
    // returns it that way.
    std::tie(t.account_id, t.folder_path, uid, t.message_id, refs, t.ticket_id, t.uidvalidity) = std::move(*row);
    t.uid = static_cast<std::uint32_t>(uid);
    t.refs = refs.value_or("");
    // Copied while t is still whole; t is moved into the result once the references are done.
    p.mail.in_reply_to = t.message_id;
    for (std::string& r : split_on_white_space(t.refs)) {
      // Strips the angle brackets: "<x1>" becomes "x1". The size test leaves a bare "<>" as it is.
      if (r.size() > 2 && r.front() == '<' && r.back() == '>') r = r.substr(1, r.size() - 2);
      p.mail.references.push_back(std::move(r));
    }
    p.reply_target = std::move(t);
  }
  std::uint64_t total = 0;
  for (const std::string& path : input.attachments) {
    compose::OutgoingAttachment a;
    a.name = file_name_of(path);
    std::ifstream f(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    // Must come before the size is used: on error file_size returns the largest possible value,
    // which would wrap the sum below.
    if (!f || ec) {
      std::string why = ec ? ec.message() : std::string("No such file or directory");
      return AppError::msg(i18n::trf("nie można odczytać załącznika „{name}”: {error}",
                                     "can't read attachment “{name}”: {error}",
                                     {i18n::arg("name", a.name), i18n::arg("error", why)}));
    }
    // Checked before the buffer is allocated. With 20,000,000 bytes already read, a file of
    // 6,214,400 just reaches the limit and passes; one byte more fails.
    if (total + size > kAttachmentLimit) {
      return msg_error("załączniki są za duże (razem ponad 25 MB)",
                       "the attachments are too large (over 25 MB in total)");
    }
    a.data.resize(size);
    f.read(a.data.data(), static_cast<std::streamsize>(size));
    // A file that shrank after it was measured is cut to the bytes really read, so no zero padding
    // is sent. total then counts those bytes, not the measured size.
    a.data.resize(static_cast<std::size_t>(f.gcount()));
    total += a.data.size();
    a.mime_type = std::string(content_type_for_name(a.name));
    p.mail.attachments.push_back(std::move(a));
  }
  p.mail.account_name = account.name;
  p.mail.account_email = account.email;
  p.mail.subject = input.subject;
  p.mail.html = input.html;
  return p;
}

}  // namespace torvelle::outbox
