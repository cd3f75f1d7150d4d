// How the core commands' structured arguments (filters, patches) are read by the command table.
// Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "api/ticket_bulk.h"
#include "lib/commands_bind.h"
#include "search/filters.h"

namespace torvelle {

template <>
struct CommandArg<search::TicketFilter> {
  static JsonResult<search::TicketFilter> read(const Json& args, std::string_view key) {
    const Json* object = TV_TRY(json_get_object(args, key));
    auto f = search::ticket_filter_from_json(*object);
    if (!f.ok()) return command_arg_invalid(key, f.error().text);
    return std::move(f).value();
  }
};

template <>
struct CommandArg<api::BulkPatch> {
  static JsonResult<api::BulkPatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<api::BulkPatch>(args, key, [](const Json& a, std::string_view k) -> Result<api::BulkPatch> {
      const Json* object = json_find(a, k);
      auto change = TV_TRY(tickets::bulk_patch_read(*object));
      return api::BulkPatch{std::move(change)};
    });
  }
};

}  // namespace torvelle
