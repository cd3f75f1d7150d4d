// How the MCP server commands' structured argument is read by the command table. Included by the
// command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "lib/commands_bind.h"
#include "mcp/server/settings.h"

namespace torvelle {

template <>
struct CommandArg<mcp::server::McpSettings> {
  static JsonResult<mcp::server::McpSettings> read(const Json& args, std::string_view key) {
    return mcp::server::mcp_settings_arg_read(args, key);
  }
};

}  // namespace torvelle
