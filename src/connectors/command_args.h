// How the connector commands' structured argument (the ConnectorInput of the settings form) is
// read by the command table, and the command bodies the table binds. Included by the command
// table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "connectors/manage.h"
#include "connectors/operations.h"
#include "connectors/transfer/transfer.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<connectors::ConnectorInput> {
  static JsonResult<connectors::ConnectorInput> read(const Json& args, std::string_view key) {
    const Json* value = args.is_object() ? json_find(args, key) : nullptr;
    if (!value) return command_arg_missing(key);
    auto input = connectors::connector_input_from_value(*value);
    if (!input) return command_arg_invalid(key, error_display(input.error()));
    return std::move(*input);
  }
};

}  // namespace torvelle
