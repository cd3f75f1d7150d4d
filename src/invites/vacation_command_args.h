// How vacation_set's `settings` argument is read by the command table: an object or an array
// of the seven values (invites/vacation_settings.h). Included by the command table only: it
// pulls in the JSON library.
#pragma once

#include <string_view>

#include "invites/vacation_commands.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<invites::Settings> {
  static JsonResult<invites::Settings> read(const Json& args, std::string_view key) {
    return command_arg_structured<invites::Settings>(
        args, key, [](const Json& a, std::string_view k) { return invites::settings_from_json(*json_find(a, k)); });
  }
};

}  // namespace torvelle
