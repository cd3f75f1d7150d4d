// How the gallery selection argument of gallery_save_selected is read from a call: an array of
// {"messageId": integer, "index": non-negative integer} objects (other keys ignored). Include only
// where command rows are built.
#pragma once

#include <vector>

#include "attachments/commands.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<std::vector<attachments::GalleryRef>> {
  static JsonResult<std::vector<attachments::GalleryRef>> read(const Json& args, std::string_view key) {
    const Json* items = json_find(args, key);
    if (!items || items->is_null()) return command_arg_missing(key);
    if (!items->is_array()) return command_arg_invalid(key, std::string(key));
    std::vector<attachments::GalleryRef> out;
    for (const Json& item : *items) {
      auto id = json_get<std::int64_t>(item, "messageId");
      if (!id.ok()) return command_arg_invalid(key, id.error().text);
      auto index = json_get<std::uint64_t>(item, "index");
      if (!index.ok()) return command_arg_invalid(key, index.error().text);
      out.push_back({*id, *index});
    }
    return out;
  }
};

}  // namespace torvelle
