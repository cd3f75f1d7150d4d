// How the ticket commands' structured arguments are read by the command table. Included by the
// command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "lib/commands_bind.h"
#include "tickets/forward_settings.h"
#include "tickets/sla/sla_settings.h"
#include "tickets/ticket_rule_commands.h"

namespace torvelle {

namespace tickets {
// "enabled", "domains" and "colleagues" required; "accountDomains" and other keys ignored.
JsonResult<ForwardSettings> forward_settings_read(const Json& args, std::string_view key);
}  // namespace tickets

template <>
struct CommandArg<tickets::ForwardSettings> {
  static JsonResult<tickets::ForwardSettings> read(const Json& args, std::string_view key) {
    return tickets::forward_settings_read(args, key);
  }
};

template <>
struct CommandArg<tickets::RuleInput> {
  static JsonResult<tickets::RuleInput> read(const Json& args, std::string_view key) {
    return tickets::rule_input_read(args, key);
  }
};

// The `settings` of sla_settings_set: a record that does not read is an invalid argument.
template <>
struct CommandArg<tickets::Settings> {
  static JsonResult<tickets::Settings> read(const Json& args, std::string_view key) {
    return command_arg_structured<tickets::Settings>(
        args, key, [](const Json& a, std::string_view k) { return sla::sla_settings_from_json(*json_find(a, k)); });
  }
};

}  // namespace torvelle
