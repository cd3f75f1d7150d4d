/*
 * Parses the text strictly and turns the array's elements into entries in the same order. The
 * first bad element ends the whole call with an error, so a caller gets the full list or none of
 * it.
 */
#include "mime/attachment_list.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"

namespace torvelle::mime {

Result<std::vector<Attachment>> attachments_meta_json(std::string_view text) {
  auto parsed = TV_TRY(json_parse_strict(text));
  if (!parsed.is_array()) return msg_error("nieprawidłowa lista załączników", "invalid attachment list");
  std::vector<Attachment> list;
  list.reserve(parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Json& e = parsed[i];
    auto name = json_get_string(e, "name");
    auto size = json_get_u64(e, "size");
    auto mime_type = json_get_opt_string(e, "mime");
    auto part = json_get_opt_string(e, "part");
    // These tests must all pass before any result is dereferenced below. The position reported is
    // the zero-based index.
    if (!e.is_object() || !name.ok() || !size.ok() || !mime_type.ok() || !part.ok()) {
      return AppError::msg(i18n::trf("nieprawidłowa lista załączników (pozycja {})",
                                     "invalid attachment list (entry {})", {i}));
    }
    Attachment a;
    a.name = std::move(*name);
    a.size = *size;
    // A missing "mime" becomes an empty string, while a missing "part" stays absent.
    a.mime = mime_type->value_or("");
    a.part = std::move(*part);
    list.push_back(std::move(a));
  }
  return list;
}

}  // namespace torvelle::mime
