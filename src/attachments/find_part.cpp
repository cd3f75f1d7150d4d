#include "attachments/fetch.h"

#include "attachments/file_names.h"
#include "mime/message_helpers.h"
#include "mime/mime_message.h"

// The pure half of the download: the stored list, and which part holds an attachment, in the
// server's structure or in a whole raw message. Kept apart from the session code so the fuzz
// target builds it alone.
namespace torvelle::attachments {

// ---- finding an attachment -----------------------------------------------------------------

namespace {

std::size_t earlier_same_name(const std::vector<Attachment>& entries, std::size_t index) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < index; ++i)
    if (entries[i].name == entries[index].name) ++k;
  return k;
}

std::size_t earlier_nameless_same_mime(const std::vector<Attachment>& entries, std::size_t index) {
  std::size_t k = 0;
  for (std::size_t i = 0; i < index; ++i)
    if (entries[i].name == kNamelessAttachment && entries[i].mime == entries[index].mime) ++k;
  return k;
}

}  // namespace

std::optional<std::size_t> body_part_for(const std::vector<imap::BodyPart>& parts,
                                         const std::vector<Attachment>& entries, std::size_t index) {
  if (index >= entries.size()) return std::nullopt;
  const Attachment& e = entries[index];
  if (e.part) {
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].section == *e.part) return i;
  }
  {
    const std::string decoded = imap::raw_subject_decode(e.name);
    std::size_t skip = earlier_same_name(entries, index);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto& n = parts[i].file_name;
      if (!n || (*n != e.name && *n != decoded)) continue;
      if (skip == 0) return i;
      --skip;
    }
  }
  if (e.name == kNamelessAttachment) {
    std::size_t skip = earlier_nameless_same_mime(entries, index);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto& p = parts[i];
      if (!p.is_attachment || p.file_name || p.mime != e.mime) continue;
      if (skip == 0) return i;
      --skip;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_attachment_part(std::string_view raw, const std::vector<Attachment>& entries,
                                                std::size_t index) {
  if (index >= entries.size()) return std::nullopt;
  auto mime = mime::MimeMessage::parse(raw);
  if (!mime) return std::nullopt;
  const Attachment& e = entries[index];
  const std::string decoded = imap::raw_subject_decode(e.name);
  const auto& parts = mime->parts();
  {
    std::size_t skip = earlier_same_name(entries, index);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // The parts of an attached message belong to that message: the stored list and the
      // server's structure see the attached message as one part.
      if (parts[i].message != 0 || parts[i].kind == mime::PartKind::Multipart) continue;
      const auto& n = parts[i].file_name;
      if (!n || (*n != decoded && *n != e.name)) continue;
      if (skip == 0) return mime->part_bytes(i);
      --skip;
    }
  }
  if (e.name == kNamelessAttachment) {
    std::size_t skip = earlier_nameless_same_mime(entries, index);
    for (std::size_t i : mime->messages()[0].attachments) {
      const auto& p = parts[i];
      if (p.file_name || mime::part_content_type(p) != e.mime) continue;
      if (skip == 0) return mime->part_bytes(i);
      --skip;
    }
  }
  return std::nullopt;
}

}  // namespace torvelle::attachments
