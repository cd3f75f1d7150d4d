// How the core commands' structured arguments (filters, patches) are read by the command table.
// Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "api/filters.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<api::TicketFilter> {
  static JsonResult<api::TicketFilter> read(const Json& args, std::string_view key) {
    const Json* object = TV_TRY(json_get_object(args, key));
    auto f = api::ticket_filter_from_json(*object);
    if (!f.ok()) return command_arg_invalid(key, f.error().text);
    return std::move(f).value();
  }
};

}  // namespace torvelle
