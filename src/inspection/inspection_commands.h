// How the message-inspection commands' structured arguments are read by the command table.
// Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "inspection/settings_commands.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<inspection::MoodSettings> {
  static JsonResult<inspection::MoodSettings> read(const Json& args, std::string_view key) {
    return inspection::mood_settings_read(args, key);
  }
};

}  // namespace torvelle
