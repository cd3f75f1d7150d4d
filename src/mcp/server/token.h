// The MCP bearer token: 32 bytes from the system's cryptographic generator in unpadded
// URL-safe Base64 (43 characters), kept in the profile's credential-store entry "mcp-token" and
// cached in McpState. It is never logged, shown in an error or written to the database. Any
// thread.
#pragma once

#include <string>

#include "lib/error.h"

namespace torvelle {
struct McpState;
}

namespace torvelle::mcp::server {

inline constexpr std::string_view kTokenEntry = "mcp-token";

// A fresh token; a Keyring error when the generator fails.
Result<std::string> mcp_token_new();
// The cached token; else the stored one; else (no entry, or an empty one) a new one written to
// the store. Only a value obtained is cached.
Result<std::string> mcp_token_get(McpState& mcp);
// Writes a new token to the store and the cache; on a failure the old one stays in force.
Result<std::string> mcp_token_replace(McpState& mcp);
void mcp_token_clear(McpState& mcp);

}  // namespace torvelle::mcp::server
