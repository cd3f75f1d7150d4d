// BODYSTRUCTURE into leaf parts.
#include "imap/body_structure.h"

#include "imap/imap_common.h"
#include "lib/unicode.h"

namespace torvelle::imap {
namespace {

using detail::iequals;

const std::string& text_of(const ImapValue& v) {
  static const std::string empty;
  return v.is_text() ? v.text : empty;
}

const ImapValue* at(const std::vector<ImapValue>& list, std::size_t i) { return i < list.size() ? &list[i] : nullptr; }

MimeParams params_of(const ImapValue* v) {
  MimeParams out;
  if (!v || !v->is_list()) return out;
  const auto& l = v->list;
  for (std::size_t i = 0; i + 1 < l.size(); i += 2)
    if (l[i].is_text()) out.emplace_back(l[i].text, text_of(l[i + 1]));
  return out;
}

std::optional<std::string> content_id_of(const ImapValue* v) {
  if (!v || !v->is_text()) return std::nullopt;
  std::string_view id = unicode::trim(v->text);
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

BodyPart leaf(const std::vector<ImapValue>& body, std::string section) {
  BodyPart p;
  p.section = std::move(section);
  static const std::string none;
  const std::string& type = body.empty() ? none : text_of(body[0]);
  const std::string& subtype = body.size() > 1 ? text_of(body[1]) : none;
  p.mime = unicode::to_lower(type + "/" + subtype);
  MimeParams type_params = params_of(at(body, 2));
  p.charset = "utf-8";
  for (const auto& [name, value] : type_params) {
    if (iequals(name, "charset")) {
      p.charset = value;
      break;
    }
  }
  p.content_id = content_id_of(at(body, 3));
  if (const ImapValue* enc = at(body, 5)) p.encoding = unicode::to_lower(text_of(*enc));
  if (const ImapValue* size = at(body, 6)) p.size = size->as_u32().value_or(0);

  // After the size: the line count of a text part; envelope, body and line count of an attached
  // message; then the extension data, whose second item is the disposition.
  std::size_t ext = 7;
  if (iequals(type, "text")) {
    ext = 8;
  } else if (iequals(type, "message") && (iequals(subtype, "rfc822") || iequals(subtype, "global"))) {
    ext = 10;
  }
  bool disposition_attachment = false;
  MimeParams disposition_params;
  if (const ImapValue* d = at(body, ext + 1); d && d->is_list() && !d->list.empty()) {
    disposition_attachment = iequals(text_of(d->list[0]), "attachment");
    disposition_params = params_of(at(d->list, 1));
  }
  p.file_name = part_file_name(disposition_params, type_params);
  p.is_attachment = disposition_attachment || p.file_name || (p.mime != "text/plain" && p.mime != "text/html");
  return p;
}

void walk(const ImapValue& body, const std::string& prefix, unsigned depth, std::vector<BodyPart>& out) {
  if (!body.is_list() || depth > kMaxStructureDepth) return;
  const auto& l = body.list;
  if (!l.empty() && l[0].is_list()) {
    std::size_t n = 0;
    for (const ImapValue& child : l) {
      if (!child.is_list()) break;  // the subtype and the extension data follow the children
      ++n;
      walk(child, prefix.empty() ? std::to_string(n) : prefix + "." + std::to_string(n), depth + 1, out);
    }
    return;
  }
  out.push_back(leaf(l, prefix.empty() ? "1" : prefix));
}

}  // namespace

std::vector<BodyPart> body_structure_parts(const ImapValue& structure) {
  std::vector<BodyPart> out;
  walk(structure, {}, 0, out);
  return out;
}

}  // namespace torvelle::imap
