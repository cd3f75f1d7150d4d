// Fetched parts through the MIME layer: file names, encoded words, part text, and the record of
// a message built from its header block and parts.
#include "imap/message_summary.h"

#include <algorithm>

#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "mime/mime_message.h"

namespace torvelle::imap {
namespace {

bool is_token(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '!' || c > '~') return false;
    if (std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) return false;
  }
  return true;
}

bool qualifies(const std::string& name, std::string_view wanted) {
  std::string_view base = std::string_view(name).substr(0, name.find('*'));
  if (!unicode::ascii_iequals(base, wanted)) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '_';
  });
}

std::size_t count_qualifying(const MimeParams& params, std::string_view wanted) {
  return static_cast<std::size_t>(
      std::count_if(params.begin(), params.end(), [&](const auto& p) { return qualifies(p.first, wanted); }));
}

// The value of a lone plain parameter (no RFC 2231 form, printable ASCII, no encoded word) that
// is not blank: the MIME layer would hand it back as it stands, trimmed, so it need not be asked.
std::optional<std::string> plain_value(const MimeParams& params, std::string_view wanted) {
  for (const auto& [name, value] : params) {
    if (!qualifies(name, wanted)) continue;
    if (name.find('*') != std::string::npos || value.find("=?") != std::string::npos) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; })) return std::nullopt;
    std::string_view trimmed = unicode::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

// The parameters named `wanted` (RFC 2231 forms such as filename*, filename*0 and filename*1*
// included) as continuation lines of a header.
void append_params(std::string& out, const MimeParams& params, std::string_view wanted) {
  for (const auto& [name, raw] : params) {
    if (!qualifies(name, wanted)) continue;
    std::string value;
    for (char c : raw)
      if (c != '\r' && c != '\n') value += c;
    out += ";\r\n ";
    out += name;
    out += '=';
    if (!name.empty() && name.back() == '*' && is_token(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
}

bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!unicode::is_white_space(unicode::next_char(text, pos))) return false;
  return true;
}

std::size_t top_part(const mime::MimeMessage& m) {
  const auto& messages = m.messages();
  return messages.empty() ? mime::kNoIndex : messages[0].top;
}

}  // namespace

std::optional<std::string> part_file_name(const MimeParams& disposition_params, const MimeParams& type_params) {
  // Most parts have no name at all or one plain name; only the rest goes through the parser.
  const std::size_t in_disposition = count_qualifying(disposition_params, "filename");
  const std::size_t in_type = count_qualifying(type_params, "name");
  if (in_disposition == 0 && in_type == 0) return std::nullopt;
  if (in_disposition == 1) {
    if (auto v = plain_value(disposition_params, "filename")) return v;
  } else if (in_disposition == 0 && in_type == 1) {
    if (auto v = plain_value(type_params, "name")) return v;
  }
  std::string text = "Content-Type: application/octet-stream";
  append_params(text, type_params, "name");
  text += "\r\nContent-Disposition: attachment";
  append_params(text, disposition_params, "filename");
  text += "\r\n\r\n";
  auto parsed = mime::MimeMessage::parse(text);
  if (!parsed) return std::nullopt;
  std::size_t top = top_part(*parsed);
  if (top >= parsed->parts().size() || !parsed->parts()[top].file_name) return std::nullopt;
  std::string_view name = unicode::trim(*parsed->parts()[top].file_name);
  if (name.empty()) return std::nullopt;
  return raw_subject_decode(name);
}

std::string raw_subject_decode(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  std::string header = "Subject: ";
  for (char c : text) header += (c == '\r' || c == '\n') ? ' ' : c;
  header += "\r\n\r\n";
  auto parsed = mime::MimeMessage::parse(header);
  if (!parsed || parsed->messages().empty() || !parsed->messages()[0].headers.subject) return std::string(text);
  return *parsed->messages()[0].headers.subject;
}

std::string body_part_decode(const BodyPart& part, std::string_view bytes, bool partial, bool as_text) {
  // The last line of a part fetched only in part is cut off somewhere: drop it. A part that
  // arrived whole (all the bytes its structure announced) keeps its last line, which in a
  // multipart message has no line end of its own.
  if (partial && (part.size == 0 || bytes.size() < part.size)) {
    std::size_t lf = bytes.rfind('\n');
    if (lf != std::string_view::npos) bytes = bytes.substr(0, lf + 1);
  }
  std::string text;
  text.reserve(bytes.size() + part.mime.size() + part.charset.size() + part.encoding.size() + 80);
  text += "Content-Type: ";
  text += part.mime;
  text += "; charset=\"";
  text += part.charset;
  text += "\"\r\nContent-Transfer-Encoding: ";
  text += part.encoding;
  text += "\r\n\r\n";
  text += bytes;
  auto parsed = mime::MimeMessage::parse(text);
  if (!parsed) return {};
  std::size_t top = top_part(*parsed);
  if (top >= parsed->parts().size()) return {};
  if (part.mime == "text/html") {
    std::string html = parsed->part_text(top);
    return as_text ? mime::html_to_text(html) : html;
  }
  return parsed->part_text(top);
}

std::optional<mime::ParsedMessage> header_summary_parse(std::string_view header, const std::vector<BodyPart>& parts,
                                                        std::optional<FetchedPart> text,
                                                        std::optional<FetchedPart> html, bool partial) {
  std::string block(header);
  if (!block.ends_with("\n\n") && !block.ends_with("\r\n\r\n")) block += "\r\n";
  auto parsed = mime::parse_message(block);
  if (!parsed) return std::nullopt;
  mime::ParsedMessage& pm = *parsed;

  pm.body_text = text ? body_part_decode(text->part, text->bytes, partial, true) : std::string();
  pm.body_html = html ? body_part_decode(html->part, html->bytes, partial, false) : std::string();
  const bool blank = is_blank(pm.body_text);
  std::string html_text;
  if (blank && html) html_text = body_part_decode(html->part, html->bytes, partial, true);
  pm.preview = mime::make_preview(blank ? html_text : pm.body_text);

  pm.attachments.clear();
  for (const BodyPart& p : parts) {
    if (!p.is_attachment) continue;
    mime::Attachment a;
    a.name = p.file_name ? *p.file_name : std::string(mime::kUnnamedAttachment);
    a.size = p.encoding == "base64" ? std::uint64_t{p.size} * 3 / 4 : p.size;
    a.mime = p.mime;
    a.part = p.section;
    pm.attachments.push_back(std::move(a));
  }
  return parsed;
}

}  // namespace torvelle::imap
