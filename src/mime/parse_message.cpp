// parse_message and message_content.
#include "mime/parse_message.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/unicode.h"
#include "mime/message_helpers.h"
#include "mime/text_util.h"

namespace torvelle::mime {
namespace {

// Turns a parsed MimeMessage and its raw bytes into the flat ParsedMessage record. Typed headers
// are copied from the parse, bodies and attachments come from message_content, and receipt,
// priority and bulk-mail details are read from the raw header text. message_content swaps cid:
// references in the HTML for data: URLs and leaves the pictures it placed out of the attachment
// list. The steps of parse_message have an order: the sender is set before a receipt request is
// judged, and the body text before the preview is cut.
constexpr std::string_view kCid = "cid:";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, the last one possibly partial, becomes four characters: 4 bytes
  // give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes of 128 and above from turning into negative table
    // indexes where char is signed.
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]),
         c = static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += kAlphabet[((b & 15) << 2) | (c >> 6)];
    out += kAlphabet[c & 63];
  }
  // One or two bytes are left over. "M" becomes "TQ==" and "Ma" becomes "TWE=", with the missing
  // byte taken as zero bits.
  if (i < bytes.size()) {
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    out += kAlphabet[a >> 2];
    out += kAlphabet[((a & 3) << 4) | (b >> 4)];
    out += i + 1 < bytes.size() ? kAlphabet[(b & 15) << 2] : '=';
    out += '=';
  }
  return out;
}

// What may follow a cid: reference so that "cid:part1" does not also match "cid:part10".
bool ends_reference(char c) {
  return c == '"' || c == '\'' || c == ')' || c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
         c == '\f';
}

// Returns the position just past the identifier, or html.size() when no delimiter follows.
// Collecting and replacing references both use it, so they cut identifiers identically.
std::size_t reference_end(std::string_view html, std::size_t id_start) {
  std::size_t end = id_start;
  while (end < html.size() && !ends_reference(html[end])) ++end;
  return end;
}

// The identifiers that the HTML references through cid:, each once.
std::unordered_set<std::string_view> cid_references(std::string_view html) {
  // The set holds views into html, so the caller must keep that text unchanged while it uses them.
  std::unordered_set<std::string_view> ids;
  for (std::size_t at = html.find(kCid); at != std::string_view::npos; at = html.find(kCid, at + 1)) {
    std::size_t start = at + kCid.size();
    std::size_t end = reference_end(html, start);
    if (end > start) ids.insert(html.substr(start, end - start));
  }
  return ids;
}

std::string domain_of(std::string_view addr) {
  // The last "@" is taken because a quoted local part may contain one: "\"a@b\"@example.org" gives
  // example.org. An address without "@" gives an empty domain.
  std::size_t at = addr.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(addr.substr(at + 1));
}

// Of repeated fields the first wins. Names are compared exactly, and the callers pass lower-case
// names. The pointer refers into the vector and is valid only as long as that vector is unchanged.
const HeaderField* first_field(const std::vector<HeaderField>& fields, std::string_view name) {
  for (const HeaderField& f : fields)
    if (f.name == name) return &f;
  return nullptr;
}

void read_receipt_request(ParsedMessage& pm, const std::vector<HeaderField>& fields) {
  const HeaderField* request = first_field(fields, "disposition-notification-to");
  if (request == nullptr) return;
  std::vector<std::string> addrs = address_header_emails(request->value);
  if (addrs.empty()) return;
  pm.mdn_to = addrs.front();
  // With several addresses the first is still recorded in mdn_to, but mdn_same_domain is not set.
  if (addrs.size() != 1) return;
  const std::string domain = domain_of(addrs.front());
  if (!domain_matches(domain, domain_of(pm.from_addr))) return;
  // A Return-Path that is missing or holds no address does not count against the request; one with
  // an address must also pass domain_matches.
  if (const HeaderField* rp = first_field(fields, "return-path")) {
    std::vector<std::string> rp_addrs = address_header_emails(rp->value);
    if (!rp_addrs.empty() && !domain_matches(domain_of(rp_addrs.front()), domain)) return;
  }
  pm.mdn_same_domain = true;
}

std::string_view after_first_semicolon(std::string_view v, bool whole_when_none) {
  std::size_t semi = v.find(';');
  if (semi == std::string_view::npos) return whole_when_none ? v : std::string_view();
  return v.substr(semi + 1);
}

// Returns a view into v. White space inside the brackets stays, which is why the
// Original-Message-ID is trimmed again after this call.
std::string_view strip_angles(std::string_view v) {
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  return v;
}

// An incoming read-receipt report: the fields of its message/disposition-notification part.
void read_receipt_report(ParsedMessage& pm, std::string_view raw, const std::vector<HeaderField>& fields) {
  const HeaderField* ct = first_field(fields, "content-type");
  if (ct == nullptr) return;
  std::string type = unicode::to_lower(ct->value);
  if (!type.starts_with("multipart/report") || type.find("disposition-notification") == std::string::npos) return;

  const std::string text = detail::to_text(raw);
  // ASCII lower-casing keeps every byte where it was, so positions found in the copy hold in
  // the text itself.
  const std::string lower = detail::ascii_lower(text);
  constexpr std::string_view kType = "message/disposition-notification";
  std::size_t found = std::string::npos;
  // The type may also be mentioned in prose or in a quoted message, so a hit counts only when
  // "content-type:" stands before it. Trimming first allows white space between the two.
  for (std::size_t at = lower.find(kType); at != std::string::npos; at = lower.find(kType, at + 1)) {
    std::string_view before = detail::trim_end(std::string_view(lower.data(), at));
    if (before.ends_with("content-type:")) {
      found = at;
      break;
    }
  }
  if (found == std::string::npos) return;
  std::string_view rest = std::string_view(text).substr(found);
  // The part's blank line, of whichever kind comes first (as for the message's header block).
  const std::size_t crlf = rest.find("\r\n\r\n");
  const std::size_t lf = rest.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return;
  // npos is the largest size_t, so one comparison covers a missing kind too: with crlf at 40 and
  // lf npos, 40 is smaller and the fields start at 44.
  rest = crlf < lf ? rest.substr(crlf + 4) : rest.substr(lf + 2);
  // The next boundary line ends the report's fields. Without one, find returns npos and the rest
  // of the text is kept.
  rest = rest.substr(0, rest.find("\n--"));
  std::vector<HeaderField> report = header_block_fields(rest);

  if (const HeaderField* f = first_field(report, "original-message-id")) {
    std::string_view id = unicode::trim(strip_angles(unicode::trim(f->value)));
    if (!id.empty()) pm.mdn_original_message_id = std::string(id);
  }
  if (const HeaderField* f = first_field(report, "final-recipient")) {
    std::string_view v = strip_angles(unicode::trim(after_first_semicolon(f->value, true)));
    std::string reporter = unicode::to_lower(v);
    // A recipient without "@" is no mail address, so mdn_reporter is left as it was.
    if (reporter.find('@') != std::string::npos) pm.mdn_reporter = std::move(reporter);
  }
  if (const HeaderField* f = first_field(report, "disposition")) {
    // "manual-action/MDN-sent-manually; displayed/error" is cut after the semicolon to
    // "displayed/error" and then at the slash to "displayed".
    std::string v = unicode::to_lower(unicode::trim(after_first_semicolon(f->value, false)));
    pm.mdn_disposition = v.substr(0, v.find_first_of(" /;"));
  }
}

bool contains_any(std::string_view v, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (v.find(w) != std::string_view::npos) return true;
  return false;
}

bool starts_with_any(std::string_view v, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (v.starts_with(w)) return true;
  return false;
}

int importance_of(std::string_view lower_headers) {
  if (auto v = header_text_value(lower_headers, "x-priority")) {
    // The first digit decides, so "1 (highest)" gives 1 and "3 (normal)" gives 0 without looking
    // at the other headers. A value with no digit falls through to them.
    std::size_t digit = v->find_first_of("0123456789");
    if (digit != std::string::npos) {
      char d = (*v)[digit];
      if (d == '1' || d == '2') return 1;
      if (d == '4' || d == '5') return -1;
      return 0;
    }
  }
  for (std::string_view name : {"importance", "x-msmail-priority", "priority"}) {
    auto v = header_text_value(lower_headers, name);
    if (!v) continue;
    // Matching at the start keeps "non-urgent" from being taken for "urgent". A value such as
    // "normal" decides nothing and the next header is tried.
    if (starts_with_any(*v, {"high", "urgent"})) return 1;
    if (starts_with_any(*v, {"low", "non-urgent"})) return -1;
  }
  return 0;
}

// One matching sign is enough. The words are lower-case, so h must be the lower-cased header text.
bool is_automatic_mail(std::string_view h) {
  auto has = [&](std::string_view name) { return header_text_value(h, name).has_value(); };
  auto value = [&](std::string_view name) { return header_text_value(h, name); };
  if (has("list-id") || has("list-unsubscribe") || has("list-post") || has("list-help")) return true;
  if (auto v = value("precedence"); v && starts_with_any(*v, {"bulk", "junk", "list"})) return true;
  // A value beginning with "no" marks mail that a person sent, and an empty value says nothing, so
  // neither counts.
  if (auto v = value("auto-submitted"); v && !v->empty() && !v->starts_with("no")) return true;
  if (has("x-autoreply") || has("x-autorespond") || has("x-auto-reply")) return true;
  if (auto v = value("x-auto-response-suppress"); v && contains_any(*v, {"all", "oof", "autoreply"})) return true;
  for (std::string_view name : {"x-spam-flag", "x-spam-status", "x-spam"})
    if (auto v = value(name); v && v->starts_with("yes")) return true;
  if (auto v = value("content-type"); v && v->starts_with("multipart/report")) return true;
  if (auto v = value("return-path"); v && is_null_sender(*v)) return true;
  return false;
}

std::optional<std::string> calendar_text(const MimeMessage& mime) {
  std::optional<std::string> first;
  for (std::size_t i = 0; i < mime.parts().size(); ++i) {
    const MimePart& p = mime.parts()[i];
    if (p.message != 0 || p.kind == PartKind::Multipart) continue;
    const std::string type = part_content_type(p);
    if (!is_calendar_part(type, p.file_name.value_or(""))) continue;
    // The size is checked before part_text, so an oversized part is not loaded as text.
    if (mime.part_size(i) > kMaxCalendarPart) continue;
    std::string text = mime.part_text(i);
    if (detail::ascii_lower(text).find("begin:vcalendar") == std::string::npos) continue;
    // A text/calendar part with calendar content ends the search at once. Another part that
    // is_calendar_part accepts is only remembered, and returned if no such part turns up.
    if (type == "text/calendar") return text;
    if (!first) first = std::move(text);
  }
  return first;
}

}  // namespace

std::string make_preview(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size() && chars < kPreviewChars) {
    std::size_t start = pos;
    char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c)) {
      // Runs of white space are remembered, not written, so "  a \n b" becomes "a b". Leading
      // white space leaves out empty and sets no gap.
      gap = !out.empty();
      continue;
    }
    if (gap) {
      out += ' ';
      // The joining space counts towards the limit, which is in characters, not bytes, so a
      // multi-byte character is not cut in half.
      if (++chars == kPreviewChars) break;
      gap = false;
    }
    // For U+FFFD the replacement character is written instead of the source bytes, which may be
    // invalid UTF-8.
    if (c == 0xFFFD) unicode::append_utf8(out, c);
    else out.append(text.substr(start, pos - start));
    ++chars;
  }
  return out;
}

MessageContent message_content(const MimeMessage& mime) {
  MessageContent content;
  content.body_text = mime.body_text(0);
  std::string html = mime.body_html(0);

  // Pictures the HTML shows: each Content-ID referenced by a cid: URL, first qualifying part wins.
  std::unordered_map<std::string_view, std::string> urls;
  // Holds copies of the identifiers, because the keys of urls are views into html and html is
  // replaced before the attachments are filtered.
  std::unordered_set<std::string> embedded;
  if (html.find(kCid) != std::string::npos) {
    const std::unordered_set<std::string_view> refs = cid_references(html);
    std::size_t chosen_bytes = 0;
    for (std::size_t i = 0; i < mime.parts().size(); ++i) {
      const MimePart& p = mime.parts()[i];
      if (p.content_id.empty()) continue;
      auto ref = refs.find(p.content_id);
      // An identifier is taken once a part has been accepted for it. A part that was rejected
      // below does not block a later one with the same Content-ID.
      if (ref == refs.end() || urls.contains(*ref)) continue;
      const std::string type = part_content_type(p);
      if (!type.starts_with("image/") || mime.part_size(i) > kMaxEmbeddedPicture) continue;
      std::string url = "data:" + type + ";base64," + base64(mime.part_bytes(i));
      // The limit counts the encoded URL: a 3000-byte image/png takes 22 + 4000 = 4022 bytes. A
      // picture that does not fit is passed over, and a smaller later one may still go in.
      if (chosen_bytes + url.size() > kMaxEmbeddedHtmlBytes) continue;
      chosen_bytes += url.size();
      urls.emplace(*ref, std::move(url));
    }
  }
  if (!urls.empty()) {
    std::string out;
    std::size_t written = 0;
    std::size_t pos = 0;
    for (std::size_t at = html.find(kCid); at != std::string::npos; at = html.find(kCid, pos)) {
      std::size_t start = at + kCid.size();
      std::size_t end = reference_end(html, start);
      out.append(html, pos, at - pos);
      auto url = urls.find(std::string_view(html).substr(start, end - start));
      // A message that references one picture many times must not grow without bound.
      if (url != urls.end() && written + url->second.size() <= kMaxEmbeddedHtmlBytes) {
        out += url->second;
        written += url->second.size();
        embedded.emplace(url->first);
      } else {
        // References without a URL, and repeats beyond the limit, keep their original cid: text.
        out.append(html, at, end - at);
      }
      pos = end;
    }
    out.append(html, pos, std::string::npos);
    html = std::move(out);
  }
  content.body_html = std::move(html);

  for (std::size_t part : mime.messages()[0].attachments) {
    const MimePart& p = mime.parts()[part];
    // Only pictures actually placed in the HTML leave the list; one that was chosen but not
    // written stays available as an attachment.
    if (!p.content_id.empty() && embedded.contains(p.content_id)) continue;
    Attachment a;
    a.name = p.file_name.value_or(std::string(kUnnamedAttachment));
    a.size = mime.part_size(part);
    a.mime = part_content_type(p);
    if (p.message == 0) a.part = p.section;
    content.attachments.push_back(std::move(a));
    // Runs parallel to content.attachments: the same position gives the part index from which that
    // attachment can be read.
    content.attachment_parts.push_back(part);
  }
  return content;
}

std::optional<ParsedMessage> parse_message(std::string_view raw) {
  std::optional<MimeMessage> parsed = MimeMessage::parse(raw);
  if (!parsed) return std::nullopt;
  return parse_message(*parsed, raw);
}

// raw must be the bytes that mime was parsed from, since the record mixes values from both.
// messages()[0] exists for every parsed message, even one without a body.
ParsedMessage parse_message(const MimeMessage& mime, std::string_view raw) {
  const MessageHeaders& h = mime.messages()[0].headers;
  ParsedMessage pm;

  if (!h.from.empty()) {
    pm.from_addr = unicode::to_lower(h.from.front().addr);
    // A sender without a display name is shown by address, in the lower-case form just stored.
    pm.from_name = h.from.front().name.empty() ? pm.from_addr : h.from.front().name;
  }
  pm.references = h.references;
  if (!h.in_reply_to.empty()) pm.in_reply_to = h.in_reply_to.front();

  MessageContent content = message_content(mime);
  pm.body_text = std::move(content.body_text);
  pm.body_html = std::move(content.body_html);
  pm.attachments = std::move(content.attachments);

  const std::string block = detail::to_text(header_block(raw));
  const std::vector<HeaderField> fields = header_block_fields(block);
  // Compares against pm.from_addr, so it has to run after the sender has been set.
  read_receipt_request(pm, fields);
  read_receipt_report(pm, raw, fields);

  const std::string lower = lowercase_header_text(raw);
  // The leading newline ties each match to the start of a line, so a header name quoted inside
  // another value does not count.
  pm.is_list = contains_any(lower, {"\nlist-id:", "\nlist-unsubscribe:", "\nprecedence: bulk", "\nprecedence: list",
                                    "\nauto-submitted: auto-generated"});
  pm.importance = importance_of(lower);
  pm.preview = make_preview(pm.body_text);

  pm.message_id = h.message_id;
  pm.subject = std::string(unicode::trim(h.subject.value_or("")));
  pm.to_addrs = address_list_text(h.to);
  pm.cc_addrs = address_list_text(h.cc);
  pm.bcc_addrs = address_list_text(h.bcc);
  pm.date = h.date;

  attached_message_origins(mime, 0, 0, pm.fwd_attached);
  pm.ics = calendar_text(mime);

  for (const Address& a : h.reply_to) {
    if (a.addr.empty()) continue;
    std::string addr = unicode::to_lower(unicode::trim(a.addr));
    // The first entry with an address settles the matter: if it is too long, reply_to stays unset
    // and later entries are not tried.
    if (addr.size() <= kMaxReplyToBytes) pm.reply_to = std::move(addr);
    break;
  }
  if (auto auth = raw_header_value(raw, "authentication-results"); auth && auth->size() <= kMaxAuthBytes)
    pm.auth = std::move(*auth);
  pm.unsubscribe = list_unsubscribe_headers(raw);
  pm.is_automatic = is_automatic_mail(lower);
  return pm;
}

}  // namespace torvelle::mime
