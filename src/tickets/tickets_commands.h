// How the ticket commands' structured arguments are read by the command table. Included by the
// command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "lib/commands_bind.h"
#include "tickets/ticket_rule_commands.h"

namespace torvelle {

template <>
struct CommandArg<tickets::RuleInput> {
  static JsonResult<tickets::RuleInput> read(const Json& args, std::string_view key) {
    return tickets::rule_input_read(args, key);
  }
};

}  // namespace torvelle
