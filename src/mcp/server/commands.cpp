/*
 * Answers the front-end's requests about the local MCP server through the settings, token and
 * lifecycle code. Changes to settings or token follow one path: the new value is stored first,
 * then mcp_server_start applies it and its status becomes the answer. The client configuration is
 * built from the stored port and token, without checking that the server runs.
 */
#include "mcp/server/commands.h"

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/token.h"
#include "store/store.h"

namespace torvelle {

Json to_json(const McpStatus& status) {
  Json o = Json::object();
  o["running"] = status.running;
  o["address"] = status.address ? Json(*status.address) : Json(nullptr);
  o["lastError"] = status.last_error ? Json(*status.last_error) : Json(nullptr);
  return o;
}

}  // namespace torvelle

namespace torvelle::mcp::server {

Result<McpSettings> mcp_settings_get(store::Store& store) { return mcp_settings_read(store); }

Result<McpStatus> mcp_settings_set(App& app, store::Store& store, McpSettings settings) {
  if (settings.port < 1024) {
    return msg_error("port musi być liczbą od 1024 do 65535", "the port must be a number from 1024 to 65535");
  }
  {
    // The guard lives only in this block, so the Store lock is released before mcp_server_start
    // runs.
    auto guard = TV_TRY(store::store_lock(store));
    TV_TRY(mcp_settings_write(guard.conn(), settings));
  }
  return mcp_server_start(app);
}

McpStatus mcp_status(McpState& mcp) { return mcp_status_snapshot(mcp); }

Result<McpStatus> mcp_token_regenerate(App& app, McpState& mcp) {
  // A running server keeps the token it was constructed with, so the new one counts only after the
  // start below.
  TV_TRY(mcp_token_replace(mcp));
  return mcp_server_start(app);
}

Result<Json> mcp_client_config(store::Store& store, McpState& mcp) {
  const McpSettings settings = TV_TRY(mcp_settings_read(store));
  const std::string token = TV_TRY(mcp_token_get(mcp));
  const std::string url = "http://127.0.0.1:" + std::to_string(settings.port) + "/mcp";
  const std::string header = "Authorization: Bearer " + token;
  Json server = Json::object();
  server["headers"] = Json{{"Authorization", "Bearer " + token}};
  server["type"] = "http";
  server["url"] = url;
  const Json doc = Json{{"mcpServers", Json{{"quillmar", std::move(server)}}}};
  Json o = Json::object();
  o["url"] = url;
  o["claudeCommand"] = "claude mcp add --transport http quillmar " + url + " --header \"" + header + "\"";
  // The document goes out as a string indented by two spaces, not as nested JSON.
  o["mcpJson"] = doc.dump(2);
  return o;
}

}  // namespace torvelle::mcp::server
