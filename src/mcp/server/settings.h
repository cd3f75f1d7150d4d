// The MCP server's three per-profile settings (mcp.enabled, mcp.port, mcp.level) with their
// reading rules and JSON forms. The readers are pure apart from mcp_settings_read, which takes
// the Store lock for the three reads. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/error.h"
#include "lib/json.h"
#include "mcp/tools/tool_table.h"

namespace torvelle::store {
class Store;
class Connection;
}  // namespace torvelle::store

namespace torvelle::mcp::server {

inline constexpr std::uint16_t kDefaultPort = 8765;

struct McpSettings {
  bool enabled = false;
  std::uint16_t port = kDefaultPort;
  tools::ToolLevel level = tools::ToolLevel::Organize;
  bool operator==(const McpSettings&) const = default;
};

// The stored texts (none for a missing key) as settings: on only for exactly "1"; the port in
// decimal with an optional leading "+", else 8765; "read" and "full" exactly, else organize.
McpSettings mcp_settings_from_texts(const std::optional<std::string>& enabled, const std::optional<std::string>& port,
                                    const std::optional<std::string>& level);
std::optional<std::uint16_t> mcp_port_parse(std::string_view text);

// The level byte of McpState: 0 read, 2 full, anything else organize.
tools::ToolLevel tool_level_from_byte(std::uint8_t value);

// Reads the three keys under the Store lock; "profile is locked" without a connection, the first
// database error otherwise. The generation of the lock taken is written to `generation`.
Result<McpSettings> mcp_settings_read(store::Store& store, std::uint64_t* generation = nullptr);
// Writes the three keys in order, stopping at the first failure (no enclosing transaction).
Status mcp_settings_write(store::Connection& conn, const McpSettings& settings);

// {"enabled", "port", "level"} in this order.
Json to_json(const McpSettings& settings);

// The settings argument of mcp_settings_set: the three keys, each of its exact type (the port a
// whole number from 0 to 65535, the level one of the three names); other keys are passed over.
JsonResult<McpSettings> mcp_settings_arg_read(const Json& args, std::string_view key);

}  // namespace torvelle::mcp::server

