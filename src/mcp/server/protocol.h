// The Model Context Protocol over HTTP as this server speaks it: stateless (no sessions), one
// JSON-RPC request per POST answered with one JSON body, never an event stream. Handled here:
// initialize (server information, tools capability alone, the instructions), ping, tools/list
// (the rows the level allows, in table order) and tools/call (handed back to the HTTP layer,
// which runs it on a blocking thread and turns the outcome into the reply). Notifications and
// client responses get 202 without a body; any other method -32601. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/json.h"
#include "mcp/tools/dispatch.h"

namespace torvelle::mcp::server {

inline constexpr std::string_view kLatestProtocol = "2026-07-28";
inline constexpr std::string_view kServerName = "quillmar";

struct HttpReply {
  int status = 200;
  std::string body;  // empty: no body
  bool json = true;  // Content-Type: application/json when there is a body
  bool operator==(const HttpReply&) const = default;
};

// A tools/call to run: the request id, the name as sent and the argument object.
struct ToolCallJob {
  Json id;
  std::string name;
  Json args;
};

using McpStep = std::variant<HttpReply, ToolCallJob>;

// One POST body. `protocol_header` is the MCP-Protocol-Version header when sent; `level` the
// permission level read once for this request.
McpStep mcp_handle_post(std::string_view body, std::optional<std::string_view> protocol_header,
                        tools::ToolLevel level);
// The reply to a finished call: a value as compact JSON text, Failed as isError, Refused as
// -32602.
HttpReply mcp_tool_reply(const Json& id, const tools::ToolResult& outcome);
// The reply to a call whose run threw: -32603 with the failure's text.
HttpReply mcp_tool_crash_reply(const Json& id, std::string_view what);
// A JSON-RPC error with id null (HTTP 400 for the request-level errors).
HttpReply mcp_error_reply(int http_status, int code, std::string_view message, const Json& id = nullptr);

// Whether the version is one this server speaks.
bool mcp_protocol_known(std::string_view version);
// The tools/list result at a level.
Json mcp_tools_list(tools::ToolLevel level);
// The instructions text of the initialize result (fifteen lines, no final line break).
std::string_view mcp_server_instructions();

}  // namespace torvelle::mcp::server
