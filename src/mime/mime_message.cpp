// The GMime tree flattened into MimePart records, and the body/attachment classification.
#include "mime/mime_message.h"

#include <algorithm>
#include <span>
#include <utility>

#include "lib/unicode.h"
#include "mime/charset.h"
#include "mime/gmime_glue.h"
#include "mime/html_to_text.h"
#include "mime/text_util.h"

namespace torvelle::mime {

using detail::GRef;
using detail::ascii_lower;
using detail::trim_ascii;
using detail::utf8;

namespace {

// A Content-ID as the identifier that cid: references use.
std::string strip_content_id(std::string_view v) {
  v = trim_ascii(v);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  // The second trim removes white space that stood inside the brackets: "< a@b >" first becomes "
  // a@b " and then "a@b". The result can then be compared byte for byte with the text after cid:.
  return std::string(trim_ascii(v));
}

// Returns the identifiers in the order GMime lists them. A null value, which is how an absent
// header arrives, gives an empty list.
std::vector<std::string> parse_ids(const char* value) {
  std::vector<std::string> ids;
  if (value == nullptr) return ids;
  GMimeReferences* refs = g_mime_references_parse(detail::parser_options(), value);
  if (refs == nullptr) return ids;
  const int n = g_mime_references_length(refs);
  ids.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string id = utf8(g_mime_references_get_message_id(refs, i));
    // Blank identifiers are dropped, so the result may be shorter than n, but no entry in it is an
    // empty string.
    if (!id.empty()) ids.push_back(std::move(id));
  }
  // The parsed list is freed by hand, so a return added between the null check and this line would
  // leak it.
  g_mime_references_free(refs);
  return ids;
}

MessageHeaders read_headers(GMimeMessage* m) {
  MessageHeaders h;
  auto* obj = GMIME_OBJECT(m);
  if (const char* s = g_mime_message_get_subject(m)) h.subject = utf8(s);
  std::vector<std::string> ids = parse_ids(g_mime_object_get_header(obj, "Message-ID"));
  if (!ids.empty()) {
    // When the header lists several identifiers the last one is kept: "<a@x> <b@x>" gives b@x.
    // GMime's own reading is the fallback for a value from which parse_ids gets nothing.
    h.message_id = std::move(ids.back());
  } else if (const char* id = g_mime_message_get_message_id(m); id != nullptr && *id != '\0') {
    h.message_id = utf8(id);
  }
  detail::append_addresses(g_mime_message_get_from(m), h.from, 0);
  detail::append_addresses(g_mime_message_get_to(m), h.to, 0);
  detail::append_addresses(g_mime_message_get_cc(m), h.cc, 0);
  detail::append_addresses(g_mime_message_get_bcc(m), h.bcc, 0);
  detail::append_addresses(g_mime_message_get_reply_to(m), h.reply_to, 0);
  h.references = parse_ids(g_mime_object_get_header(obj, "References"));
  h.in_reply_to = parse_ids(g_mime_object_get_header(obj, "In-Reply-To"));
  if (GDateTime* d = g_mime_message_get_date(m)) h.date = g_date_time_to_unix(d);
  return h;
}

// The lower-case type and subtype; the type alone when the header names no subtype (GMime then
// falls back to application/octet-stream, which is not what the sender wrote).
std::string content_type_of(GMimeObject* o, bool has_header) {
  if (has_header) {
    if (const char* raw = g_mime_object_get_header(o, "Content-Type")) {
      std::string_view v(raw);
      // Without a semicolon, find returns npos and substr takes the whole value. "Text;
      // charset=utf-8" is cut to "Text", has no slash and comes back as "text", while "text/html;
      // charset=utf-8" goes on to GMime's parsed type below.
      v = trim_ascii(v.substr(0, v.find(';')));
      if (!v.empty() && v.find('/') == std::string_view::npos) return ascii_lower(unicode::to_valid_utf8(v));
    }
  }
  GMimeContentType* ct = g_mime_object_get_content_type(o);
  std::string type = ct ? utf8(g_mime_content_type_get_media_type(ct)) : std::string();
  std::string sub = ct ? utf8(g_mime_content_type_get_media_subtype(ct)) : std::string();
  if (type.empty()) return "text/plain";
  if (sub.empty()) return ascii_lower(type);
  return ascii_lower(type + "/" + sub);
}

std::optional<std::string> file_name_of(GMimeObject* o) {
  const char* name = g_mime_object_get_content_disposition_parameter(o, "filename");
  if (name == nullptr || *name == '\0') name = g_mime_object_get_content_type_parameter(o, "name");
  if (name == nullptr) return std::nullopt;
  std::string n(unicode::trim(utf8(name)));
  // A name of only white space counts as no name. This matters to structure, where a file name
  // turns a later text part into an attachment.
  if (n.empty()) return std::nullopt;
  return n;
}

bool is_inline_media(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

std::string_view subtype(std::string_view type) {
  auto slash = type.find('/');
  // A type without a slash gives an empty subtype, which is neither "related" nor "alternative",
  // so such a multipart is walked like mixed.
  return slash == std::string_view::npos ? std::string_view() : type.substr(slash + 1);
}

// The body-structure walk behind classify_parts. A part is shown in the body when it is text or
// HTML, not marked as attachment, and (except as the first part) not a named file nor a later
// part of multipart/related; within multipart/alternative each side gets its own kind, and a side
// missing from an alternative is filled from the other. Unlike JMAP, inline pictures, audio and
// video always go to the attachment list too, so a photo placed inline in multipart/mixed stays
// reachable; pictures that the HTML shows through cid: references leave the list when they are
// embedded. Recursion stops at the depth cap, also for records built by a caller.
void structure(const std::vector<MimePart>& parts, std::span<const std::size_t> list,
               std::string_view multipart_type, bool in_alternative, std::vector<std::size_t>* html,
               std::vector<std::size_t>* text, std::vector<std::size_t>& attachments, unsigned depth) {
  // Both lists are shared by the whole recursion, so only their lengths on entry can show later
  // whether this level added anything.
  const std::size_t text_len = text ? text->size() : 0;
  const std::size_t html_len = html ? html->size() : 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::size_t index = list[i];
    // Skips indexes outside the records, which a caller of classify_parts may have built by hand.
    if (index >= parts.size()) continue;
    const MimePart& p = parts[index];
    const bool media = is_inline_media(p.content_type);
    const bool body_type = p.content_type == "text/plain" || p.content_type == "text/html";
    // Take multipart/related with an HTML page and an inline PNG: the page has i == 0 and is
    // inline, the PNG has i == 1 and is not, so it becomes an attachment. In multipart/mixed a
    // second text/plain is body text unless it has a file name, whereas a file name makes no
    // difference to a picture.
    const bool is_inline = p.disposition != "attachment" && (body_type || media) &&
                           (i == 0 || (multipart_type != "related" && (media || !p.file_name)));
    if (p.kind == PartKind::Multipart) {
      if (depth >= kMaxPartDepth) continue;
      std::string_view sub = subtype(p.content_type);
      // A multipart is walked whatever its own disposition says. The flag stays true for every
      // level below an alternative, so HTML inside related inside alternative still counts for the
      // HTML side alone.
      structure(parts, p.children, sub, in_alternative || sub == "alternative", html, text, attachments, depth + 1);
      continue;
    }
    // An attached message is one entry here and is not entered; build classifies its parts
    // separately, from its own top.
    if (!is_inline || p.kind == PartKind::Message) {
      attachments.push_back(index);
      continue;
    }
    if (multipart_type == "alternative") {
      if (p.content_type == "text/plain" && text) text->push_back(index);
      else if (p.content_type == "text/html" && html) html->push_back(index);
      else attachments.push_back(index);
      continue;
    }
    // Outside an alternative a text part goes to both lists, because either rendering of the
    // message has to show it. Below an alternative the pointer for the other side is cleared, so
    // the part lands in one list.
    std::vector<std::size_t>* t = text;
    std::vector<std::size_t>* h = html;
    if (in_alternative) {
      if (p.content_type == "text/plain") h = nullptr;
      if (p.content_type == "text/html") t = nullptr;
    }
    if (body_type) {
      if (t) t->push_back(index);
      if (h) h->push_back(index);
    }
    if (media) attachments.push_back(index);
  }
  // Suppose an alternative holds just a text/plain at index 1: text grew by one and html did not,
  // so index 1 is copied to html as well. When both sides grew, or neither did, nothing is copied.
  if (multipart_type == "alternative" && text && html) {
    if (text->size() == text_len && html->size() != html_len)
      text->insert(text->end(), html->begin() + static_cast<std::ptrdiff_t>(html_len), html->end());
    else if (html->size() == html_len && text->size() != text_len)
      html->insert(html->end(), text->begin() + static_cast<std::ptrdiff_t>(text_len), text->end());
  }
}

std::string stream_bytes(GMimeStream* stream) {
  // The byte array belongs to the stream, so its bytes are copied out before the caller releases
  // the stream.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (bytes == nullptr || bytes->len == 0) return {};
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace

struct MimeMessage::Impl {
  // Keeps the GMime tree alive. The raw pointers below point into it and must not outlive it.
  GRef<GMimeMessage> message;
  // Line ending of the raw input as parse detected it, used when a message or multipart is written
  // back out.
  bool crlf = true;
  // parts, objects, attached and sizes are parallel: the same position in each describes the same
  // part, so a new part needs an entry in all of them.
  std::vector<MimePart> parts;
  std::vector<GMimeObject*> objects;  // borrowed from `message`, one per part
  std::vector<MessageInfo> messages;
  std::vector<GMimeMessage*> gmessages;     // borrowed, one per entry of `messages`
  std::vector<std::size_t> attached;        // per part: the message a Message part holds
  // An empty entry means not measured yet. Const methods fill the entries in, so even two readers
  // must not share one object across threads.
  mutable std::vector<std::optional<std::uint64_t>> sizes;

  void build();
  // Writes the part's decoded content to `stream`; a Message part as its message's text.
  void write_content(std::size_t part, GMimeStream* stream) const;
};

// Walks the tree with an explicit stack, each parent before its children, and classifies the
// messages afterwards. It expects a fresh Impl whose message is already set.
void MimeMessage::Impl::build() {
  struct Work {
    GMimeObject* object;
    std::size_t parent;
    std::size_t message;
    unsigned depth;
    std::optional<std::string> section;
    std::string child_prefix;
    bool message_top = false;
  };
  auto section_of_child = [](const std::string& prefix, std::size_t position) {
    std::string n = std::to_string(position);
    return prefix.empty() ? n : prefix + "." + n;
  };

  // Entry 0 has to exist before the loop, which stores the top part's index in
  // messages[w.message].
  messages.push_back({read_headers(message.get()), kNoIndex, kNoIndex, {}, {}, {}});
  gmessages.push_back(message.get());

  std::vector<Work> stack;
  auto push_message_top = [&](GMimeMessage* m, std::size_t message_index, std::size_t parent,
                              unsigned depth, const std::optional<std::string>& container_section) {
    GMimeObject* top = g_mime_message_get_mime_part(m);
    // A message without a body pushes nothing; its top stays kNoIndex and classify_parts then
    // gives it empty lists.
    if (top == nullptr || depth > kMaxPartDepth) return;
    Work w{top, parent, message_index, depth, std::nullopt, {}, true};
    std::string base = container_section.value_or("");
    // A multipart top has no number of its own and its children are numbered directly under the
    // container. For an attached message at section 2, a multipart top has children 2.1 and 2.2,
    // while a single-part top is itself 2.1. In the top-level message a single part is 1.
    if (GMIME_IS_MULTIPART(top)) {
      w.child_prefix = base;
    } else {
      w.section = base.empty() ? std::string("1") : base + ".1";
      w.child_prefix = *w.section;
    }
    stack.push_back(std::move(w));
  };
  push_message_top(message.get(), 0, kNoIndex, 0, std::nullopt);

  while (!stack.empty()) {
    Work w = std::move(stack.back());
    stack.pop_back();
    // The index is taken before the push, so a part has a higher index than its parent. Records
    // are addressed by index because push_back may move them.
    const std::size_t index = parts.size();
    GMimeObject* o = w.object;

    MimePart p;
    p.parent = w.parent;
    p.message = w.message;
    p.depth = w.depth;
    p.section = w.section;
    p.has_content_type = g_mime_header_list_contains(g_mime_object_get_header_list(o), "Content-Type");
    p.content_type = content_type_of(o, p.has_content_type);
    p.charset = utf8(g_mime_object_get_content_type_parameter(o, "charset"));
    p.disposition = ascii_lower(utf8(g_mime_object_get_disposition(o)));
    p.file_name = file_name_of(o);
    p.content_id = strip_content_id(utf8(g_mime_object_get_header(o, "Content-ID")));
    // GMime's object type is tested before the declared type, so the recorded kind agrees with the
    // tests below that decide which parts have children.
    if (GMIME_IS_MULTIPART(o)) p.kind = PartKind::Multipart;
    else if (GMIME_IS_MESSAGE_PART(o)) p.kind = PartKind::Message;
    else if (p.content_type == "text/html") p.kind = PartKind::Html;
    else if (p.content_type.starts_with("text/")) p.kind = PartKind::Text;
    else p.kind = PartKind::Binary;

    parts.push_back(std::move(p));
    objects.push_back(o);
    attached.push_back(kNoIndex);
    if (w.parent != kNoIndex) parts[w.parent].children.push_back(index);
    if (w.message_top) messages[w.message].top = index;

    if (GMIME_IS_MULTIPART(o)) {
      // A multipart at depth 48 is still listed, but its children would be at 49 and are left out.
      if (w.depth + 1 > kMaxPartDepth) continue;
      auto* mp = GMIME_MULTIPART(o);
      const int n = g_mime_multipart_get_count(mp);
      // Reversed onto the stack so that the children come out in document order.
      for (int i = n; i >= 1; --i) {
        GMimeObject* child = g_mime_multipart_get_part(mp, i - 1);
        // The section comes from the position i, not from a count of pushed children, so a skipped
        // null child leaves its siblings' numbers unchanged.
        if (child == nullptr) continue;
        std::string section = section_of_child(w.child_prefix, static_cast<std::size_t>(i));
        stack.push_back({child, index, w.message, w.depth + 1, section, section, false});
      }
    } else if (GMIME_IS_MESSAGE_PART(o)) {
      GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
      if (inner == nullptr || w.depth + 1 > kMaxPartDepth) continue;
      const std::size_t message_index = messages.size();
      messages.push_back({read_headers(inner), kNoIndex, index, {}, {}, {}});
      gmessages.push_back(inner);
      attached[index] = message_index;
      // The inner top lands on the stack above the siblings that follow this part, so the attached
      // message's parts are listed right after it and before those siblings.
      push_message_top(inner, message_index, index, w.depth + 1, parts[index].section);
    }
  }

  // Each message is classified from its own top; an attached message is one attachment of
  // the message that holds it, and its own lists serve the forwarded-mail walk.
  for (MessageInfo& info : messages) {
    // This has to wait for the end of the walk, because classification reads the children lists
    // that the loop was still filling.
    BodyLists lists = classify_parts(parts, info.top);
    info.text_bodies = std::move(lists.text_bodies);
    info.html_bodies = std::move(lists.html_bodies);
    info.attachments = std::move(lists.attachments);
  }
  sizes.assign(parts.size(), std::nullopt);
}

void MimeMessage::Impl::write_content(std::size_t part, GMimeStream* stream) const {
  GMimeObject* o = objects[part];
  if (GMIME_IS_MESSAGE_PART(o)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(o));
    if (inner) g_mime_object_write_to_stream(GMIME_OBJECT(inner), detail::format_options(crlf), stream);
  } else if (GMIME_IS_PART(o)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(o));
    // The data wrapper undoes the transfer encoding as it writes. A part without content writes
    // nothing, so its size is 0.
    if (content) g_mime_data_wrapper_write_to_stream(content, stream);
  } else {
    // A multipart has no decoded form, so its body is written with its boundaries and its children
    // still encoded.
    g_mime_object_write_content_to_stream(o, detail::format_options(crlf), stream);
  }
}

std::optional<MimeMessage> MimeMessage::parse(std::string_view raw) {
  auto impl = std::make_unique<Impl>();
  impl->message = GRef<GMimeMessage>(detail::parse_gmime_message(raw));
  if (!impl->message) return std::nullopt;
  std::size_t lf = raw.find('\n');
  // The first line break decides for the whole input: "A: 1\r\n" gives true, "A: 1\n" gives false,
  // and input without a line break counts as CRLF. The lf > 0 test guards the read of the byte
  // before it.
  impl->crlf = lf == std::string_view::npos || (lf > 0 && raw[lf - 1] == '\r');
  impl->build();
  return MimeMessage(std::move(impl));
}

// These members are defined here because unique_ptr can destroy an Impl only where that type is
// complete. A moved-from object has a null impl_, so it may be assigned to or destroyed, but not
// read.
MimeMessage::MimeMessage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;
MimeMessage::~MimeMessage() = default;

const std::vector<MimePart>& MimeMessage::parts() const { return impl_->parts; }
const std::vector<MessageInfo>& MimeMessage::messages() const { return impl_->messages; }

std::size_t MimeMessage::message_of_part(std::size_t part) const {
  return part < impl_->attached.size() ? impl_->attached[part] : kNoIndex;
}

std::string MimeMessage::part_bytes(std::size_t part) const {
  if (part >= impl_->parts.size()) return {};
  GRef<GMimeStream> stream(g_mime_stream_mem_new());
  impl_->write_content(part, stream.get());
  std::string bytes = stream_bytes(stream.get());
  // The length is known here anyway, so a later part_size need not decode the part again.
  impl_->sizes[part] = bytes.size();
  return bytes;
}

std::uint64_t MimeMessage::part_size(std::size_t part) const {
  if (part >= impl_->parts.size()) return 0;
  if (!impl_->sizes[part]) {
    // The null stream counts the bytes and discards them, so measuring a large attachment does not
    // hold its decoded content in memory.
    GRef<GMimeStream> counter(g_mime_stream_null_new());
    impl_->write_content(part, counter.get());
    impl_->sizes[part] = GMIME_STREAM_NULL(counter.get())->written;
  }
  return *impl_->sizes[part];
}

std::string MimeMessage::part_text(std::size_t part) const {
  if (part >= impl_->parts.size()) return {};
  const MimePart& p = impl_->parts[part];
  std::string bytes = part_bytes(part);
  if (p.kind == PartKind::Text || p.kind == PartKind::Html) return decode_charset(bytes, p.charset);
  return unicode::to_valid_utf8(bytes);
}

std::string MimeMessage::body_text(std::size_t message) const {
  if (message >= impl_->messages.size()) return {};
  // A real text part first; the HTML rendered as text only when the message has none.
  std::size_t html = kNoIndex;
  // text_bodies can hold HTML parts too, so both kinds are expected. A Text part later in the list
  // still beats an earlier HTML one.
  for (std::size_t part : impl_->messages[message].text_bodies) {
    const MimePart& p = impl_->parts[part];
    if (p.kind == PartKind::Text) return part_text(part);
    if (p.kind == PartKind::Html && html == kNoIndex) html = part;
  }
  return html == kNoIndex ? std::string() : html_to_text(part_text(html));
}

std::string MimeMessage::body_html(std::size_t message) const {
  if (message >= impl_->messages.size()) return {};
  std::size_t text = kNoIndex;
  // The mirror of body_text: an Html part wins at any position, and the first Text part is
  // remembered as the fallback.
  for (std::size_t part : impl_->messages[message].html_bodies) {
    const MimePart& p = impl_->parts[part];
    if (p.kind == PartKind::Html) return part_text(part);
    if (p.kind == PartKind::Text && text == kNoIndex) text = part;
  }
  if (text == kNoIndex) return {};
  // An empty text body renders as no HTML at all rather than an empty document.
  std::string plain = part_text(text);
  return plain.empty() ? std::string() : text_to_html(plain);
}

std::size_t MimeMessage::find_section(std::string_view section) const {
  for (std::size_t i = 0; i < impl_->parts.size(); ++i)
    if (impl_->parts[i].section && *impl_->parts[i].section == section) return i;
  return kNoIndex;
}

BodyLists classify_parts(const std::vector<MimePart>& parts, std::size_t top) {
  BodyLists lists;
  // An unset top is kNoIndex, the largest size_t, so it fails this check like any other index out
  // of range.
  if (top >= parts.size()) return lists;
  const std::size_t list[] = {top};
  // The top part is presented as the sole entry of a multipart/mixed, so a single-part message
  // takes the same path as others. Being at i == 0, a text top counts as body even when it has a
  // file name.
  structure(parts, list, "mixed", false, &lists.html_bodies, &lists.text_bodies, lists.attachments, 0);
  return lists;
}

std::string text_to_html(std::string_view text) {
  std::string out;
  // The wrapper takes 26 bytes and the rest is room for escapes. This is an estimate, not a limit.
  out.reserve(text.size() + text.size() / 8 + 32);
  out += "<html><body>";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\r':
        // A CRLF pair is one line break, so its LF is skipped; a lone CR or a lone LF is a break
        // as well.
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "<br/>";
        break;
      case '\n': out += "<br/>"; break;
      default: out += c;
    }
  }
  out += "</body></html>";
  return out;
}

}  // namespace torvelle::mime
