#include "compose/message_builder.h"

#include <chrono>

#include "compose/unique_token.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mime/gmime_glue.h"
#include "mime/html_to_text.h"
#include "runtime/clock.h"
#include "attachments/downscale.h"

namespace torvelle::compose {
namespace {

using mime::detail::GRef;

constexpr std::string_view kQuoteStyle = "blockquote{margin:0 0 0 .8ex;border-left:2px solid #ccc;padding-left:1ex}";

using unicode::ascii_lower;

bool is_token_char(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':': case '\\': case '"':
    case '/': case '[': case ']': case '?': case '=':
      return false;
    default:
      return true;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// "type/subtype" in lower case when both halves are tokens (parameters are not taken over);
// application/octet-stream otherwise.
std::pair<std::string, std::string> media_type_or_octet(std::string_view mime_type) {
  std::string_view t = unicode::trim(mime_type);
  if (const std::size_t semi = t.find(';'); semi != std::string_view::npos) t = unicode::trim(t.substr(0, semi));
  const std::size_t slash = t.find('/');
  if (slash != std::string_view::npos) {
    std::string_view type = t.substr(0, slash), sub = t.substr(slash + 1);
    if (is_token(type) && is_token(sub)) return {ascii_lower(type), ascii_lower(sub)};
  }
  return {"application", "octet-stream"};
}

std::string strip_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (!unicode::is_white_space(unicode::next_char(s, pos))) out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string picture_extension(std::string_view media_type) {
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/svg+xml") return "svg";
  if (media_type.substr(0, 6) == "image/") return std::string(media_type.substr(6));
  return "bin";
}

GMimePart* leaf_part(std::string_view type, std::string_view subtype, std::string_view data) {
  GMimePart* part = g_mime_part_new_with_type(std::string(type).c_str(), std::string(subtype).c_str());
  GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data.data(), data.size()));
  GRef<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
  return part;
}

GMimePart* text_leaf(std::string_view subtype, std::string_view text) {
  GMimePart* part = leaf_part("text", subtype, text);
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  return part;
}

GMimeMultipart* multipart(const char* subtype) {
  GMimeMultipart* mp = g_mime_multipart_new_with_subtype(subtype);
  // Our own token keeps boundaries unpredictable in use and byte-stable under a test source.
  const std::string boundary = "=_" + unique_token();
  g_mime_multipart_set_boundary(mp, boundary.c_str());
  return mp;
}

std::string lf_lines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One header line's text: no CR or LF, and valid UTF-8, since GMime writes the bytes of a text it
// cannot convert as they are and the line would no longer be 7-bit.
std::string header_text(std::string_view text) { return mime::clean_header_value(unicode::to_valid_utf8(text)); }

void add_mailbox(GMimeMessage* msg, GMimeAddressType type, const mime::Recipient& r) {
  const std::string name = r.name ? header_text(*r.name) : std::string();
  g_mime_message_add_mailbox(msg, type, name.empty() ? nullptr : name.c_str(), r.ascii_address.c_str());
}

std::string angle(std::string_view id) {
  std::string s = "<";
  s += id;
  s += '>';
  return s;
}

}  // namespace

bool message_id_writable(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

std::string replace_data_images(std::string_view html, std::string_view picture_token, std::string_view id_domain,
                                std::vector<InlinePicture>& pictures) {
  const std::string lower = ascii_lower(html);
  std::vector<std::string> seen_values;  // parallel to `pictures`
  std::string out;
  out.reserve(html.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t dq = lower.find("src=\"data:", pos);
    const std::size_t sq = lower.find("src='data:", pos);
    const std::size_t at = std::min(dq, sq);
    if (at == std::string::npos) {
      out.append(html.substr(pos));
      break;
    }
    const char quote = html[at + 4];
    const std::size_t value_start = at + 5;
    const std::size_t value_end = html.find(quote, value_start);
    if (value_end == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, value_start - pos));
    std::string_view value = html.substr(value_start, value_end - value_start);
    bool replaced = false;
    const std::size_t comma = value.find(',');
    if (value.substr(0, 5) == "data:" && comma != std::string_view::npos && comma >= 12 &&
        value.substr(comma - 7, 7) == ";base64") {
      const std::string media = ascii_lower(value.substr(5, comma - 7 - 5));
      if (media.substr(0, 6) == "image/") {
        if (auto bytes = mime::base64_decode_strict(strip_white_space(value.substr(comma + 1)))) {
          std::size_t index = 0;
          while (index < seen_values.size() && seen_values[index] != value) ++index;
          if (index == seen_values.size()) {
            InlinePicture p;
            p.content_id = "obraz" + std::to_string(pictures.size() + 1) + "." + std::string(picture_token) + "@" +
                           std::string(id_domain);
            p.media_type = media;
            p.data = std::move(*bytes);
            pictures.push_back(std::move(p));
            seen_values.emplace_back(value);
          }
          out += "cid:";
          out += pictures[index].content_id;
          replaced = true;
        }
      }
    }
    if (!replaced) out.append(value);
    pos = value_end;
  }
  return out;
}

Result<BuiltMessage> build_message(const OutgoingMail& mail, bool draft, bool shrink_images) {
  const auto account_wire = mime::address_check(mail.account_email);
  if (!account_wire) {
    return AppError::msg(i18n::trf("nieprawidłowy adres konta: {}", "invalid account address: {}", {mail.account_email}));
  }
  const bool no_recipients = mail.to.empty() && mail.cc.empty() && mail.bcc.empty();
  if (!draft && no_recipients) return msg_error("podaj co najmniej jednego odbiorcę", "enter at least one recipient");

  const std::string id_domain = message_id_domain(mail.account_email);
  BuiltMessage built;
  built.message_id = unique_token() + "@" + id_domain;
  built.envelope_from = *account_wire;
  if (draft && no_recipients) {
    built.envelope_to.push_back(*account_wire);
  } else {
    for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
      for (const auto& r : *list) built.envelope_to.push_back(r.ascii_address);
    }
  }

  mime::detail::parser_options();  // GMime initialised once per process
  GRef<GMimeMessage> msg(g_mime_message_new(FALSE));
  GMimeObject* top = GMIME_OBJECT(msg.get());

  const std::string account_name = header_text(mail.account_name);
  g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, account_name.empty() ? nullptr : account_name.c_str(),
                             account_wire->c_str());
  const std::string subject = header_text(mail.subject);
  g_mime_message_set_subject(msg.get(), subject.c_str(), "utf-8");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(runtime::clock().wall().time_since_epoch()).count();
  GDateTime* date = g_date_time_new_from_unix_utc(now);
  g_mime_message_set_date(msg.get(), date);
  g_date_time_unref(date);
  // Written by hand so the field name is spelled as every other program spells it.
  g_mime_object_append_header(top, "Message-ID", angle(built.message_id).c_str(), nullptr);
  g_mime_object_append_header(top, "User-Agent", std::string(kUserAgent).c_str(), nullptr);
  for (const auto& r : mail.to) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, r);
  for (const auto& r : mail.cc) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_CC, r);
  if (draft) {
    for (const auto& r : mail.bcc) add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_BCC, r);
  }
  // Stored ids come from outside mail: only clean ones are written, and a bad id of the answered
  // message drops the whole thread reference rather than writing half of it.
  if (mail.in_reply_to && message_id_writable(*mail.in_reply_to)) {
    g_mime_object_append_header(top, "In-Reply-To", angle(*mail.in_reply_to).c_str(), nullptr);
    std::string refs;
    for (const auto& r : mail.references) {
      if (r == *mail.in_reply_to || !message_id_writable(r)) continue;
      refs += angle(r);
      refs += ' ';
    }
    refs += angle(*mail.in_reply_to);
    g_mime_object_append_header(top, "References", refs.c_str(), nullptr);
  }

  // Every line of the output ends in CR LF: a bare CR of the composed text would pass through the
  // line-end conversion as it is, so CR LF and CR become LF first.
  const std::string body =
      lf_lines(shrink_images ? attachments::downscale_inline_images(mail.html) : std::string_view(mail.html));
  std::vector<InlinePicture> pictures;
  const std::string picture_token = unique_token();
  const std::string fragment = replace_data_images(body, picture_token, id_domain, pictures);
  const std::string text = lf_lines(mime::html_to_text(fragment));
  std::string document = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><style>";
  document += kQuoteStyle;
  document += "</style></head><body>\r\n";
  document += fragment;
  document += "\r\n</body></html>\r\n";

  GRef<GMimeMultipart> alternative(multipart("alternative"));
  {
    GRef<GMimePart> plain(text_leaf("plain", text));
    GRef<GMimePart> html(text_leaf("html", document));
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(plain.get()));
    g_mime_multipart_add(alternative.get(), GMIME_OBJECT(html.get()));
  }
  // Pictures and attachments are always base64: quoted-printable with CR LF line ends would turn
  // a bare LF inside binary content into CR LF.
  std::vector<GMimePart*> binary_parts;
  GMimeObject* root = GMIME_OBJECT(alternative.get());
  GRef<GMimeMultipart> related;
  if (!pictures.empty()) {
    related = GRef<GMimeMultipart>(multipart("related"));
    g_mime_multipart_add(related.get(), root);
    for (const auto& p : pictures) {
      const auto [type, sub] = media_type_or_octet(p.media_type);
      GRef<GMimePart> part(leaf_part(type, sub, p.data));
      g_mime_part_set_content_id(part.get(), p.content_id.c_str());
      g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "inline");
      const std::string file = p.content_id.substr(0, p.content_id.find('.')) + "." + picture_extension(p.media_type);
      g_mime_part_set_filename(part.get(), file.c_str());
      binary_parts.push_back(part.get());
      g_mime_multipart_add(related.get(), GMIME_OBJECT(part.get()));
    }
    root = GMIME_OBJECT(related.get());
  }
  GRef<GMimeMultipart> mixed;
  if (!mail.attachments.empty()) {
    mixed = GRef<GMimeMultipart>(multipart("mixed"));
    g_mime_multipart_add(mixed.get(), root);
    for (const auto& a : mail.attachments) {
      const auto [type, sub] = media_type_or_octet(a.mime_type);
      GRef<GMimePart> part(leaf_part(type, sub, a.data));
      g_mime_object_set_disposition(GMIME_OBJECT(part.get()), "attachment");
      const std::string name = header_text(a.name);
      g_mime_part_set_filename(part.get(), name.c_str());
      binary_parts.push_back(part.get());
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    root = GMIME_OBJECT(mixed.get());
  }
  g_mime_message_set_mime_part(msg.get(), root);
  // SMTP servers without 8BITMIME exist: every leaf gets quoted-printable or base64 as needed.
  // Only the two text parts need a choice (quoted-printable or base64 by their content); the
  // binary ones are base64 in any case and need no scan of their bytes.
  g_mime_object_encode(GMIME_OBJECT(alternative.get()), GMIME_ENCODING_CONSTRAINT_7BIT);
  for (GMimePart* part : binary_parts) g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);

  // Base64 grows content by a third plus line ends: sized once, the buffer never moves while the
  // message is written.
  std::size_t estimate = document.size() * 2 + text.size() * 2 + 16384;
  for (const auto& a : mail.attachments) estimate += a.data.size() / 3 * 4 + a.data.size() / 38 + 1024;
  for (const auto& p : pictures) estimate += p.data.size() / 3 * 4 + p.data.size() / 38 + 1024;
  GRef<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(g_byte_array_sized_new(static_cast<guint>(estimate))));
  if (g_mime_object_write_to_stream(top, mime::detail::format_options(true), out.get()) < 0) {
    return AppError::msg(i18n::trf("nie udało się zbudować wiadomości: {error}", "couldn't build the message: {error}",
                                   {i18n::arg("error", "write failed")}));
  }
  // The tree holds its own copy of every attachment: let it go before the bytes are copied out,
  // so a large message is held twice at most, not three times.
  binary_parts.clear();
  mixed.reset();
  related.reset();
  alternative.reset();
  msg.reset();
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  built.bytes.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  return built;
}

}  // namespace torvelle::compose
