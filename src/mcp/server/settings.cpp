/*
 * Converts the three MCP settings between stored texts, JSON and McpSettings. Two readers with
 * different strictness feed the struct: stored texts fall back to a default when they make no
 * sense, while a settings argument with a bad value is refused with an error naming the key. The
 * write path and the stored-text reader share the same key names and spellings, so a change to one
 * needs the same change in the other.
 */
#include "mcp/server/settings.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::mcp::server {

std::optional<std::uint16_t> mcp_port_parse(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is removed here; "+" alone is then empty and
  // "++1" stops at the digit test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "70000" parses but exceeds 65535, and a number too large for unsigned sets ec; both give none.
  // "0" passes as port 0.
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

McpSettings mcp_settings_from_texts(const std::optional<std::string>& enabled, const std::optional<std::string>& port,
                                    const std::optional<std::string>& level) {
  McpSettings s;
  s.enabled = enabled && *enabled == "1";
  // A missing key and an unreadable text both end at the default, so a damaged entry never makes
  // the read fail.
  s.port = port ? mcp_port_parse(*port).value_or(kDefaultPort) : kDefaultPort;
  if (level && *level == "read") {
    s.level = tools::ToolLevel::Read;
  } else if (level && *level == "full") {
    s.level = tools::ToolLevel::Full;
  } else {
    s.level = tools::ToolLevel::Organize;
  }
  return s;
}

tools::ToolLevel tool_level_from_byte(std::uint8_t value) {
  if (value == 0) return tools::ToolLevel::Read;
  if (value == 2) return tools::ToolLevel::Full;
  return tools::ToolLevel::Organize;
}

Result<McpSettings> mcp_settings_read(store::Store& store, std::uint64_t* generation) {
  auto guard = TV_TRY(store::store_lock(store));
  // Taken from the guard that also covers the three reads, so the generation belongs to the same
  // lock as the values.
  if (generation != nullptr) *generation = guard.generation();
  auto enabled = TV_TRY(store::settings_get(guard.conn(), "mcp.enabled"));
  auto port = TV_TRY(store::settings_get(guard.conn(), "mcp.port"));
  auto level = TV_TRY(store::settings_get(guard.conn(), "mcp.level"));
  return mcp_settings_from_texts(enabled, port, level);
}

Status mcp_settings_write(store::Connection& conn, const McpSettings& settings) {
  TV_TRY(store::settings_set(conn, "mcp.enabled", settings.enabled ? "1" : "0"));
  TV_TRY(store::settings_set(conn, "mcp.port", std::to_string(settings.port)));
  return store::settings_set(conn, "mcp.level", tools::tool_level_name(settings.level));
}

Json to_json(const McpSettings& settings) {
  Json o = Json::object();
  o["enabled"] = settings.enabled;
  o["port"] = settings.port;
  o["level"] = std::string(tools::tool_level_name(settings.level));
  return o;
}

JsonResult<McpSettings> mcp_settings_arg_read(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  McpSettings s;
  s.enabled = TV_TRY(json_get_bool(*o, "enabled"));
  s.port = TV_TRY(json_get<std::uint16_t>(*o, "port"));
  auto level_read = json_get_string(*o, "level");
  if (!level_read.ok()) return std::move(level_read).error();
  // A reference into level_read, which must stay alive until the last comparison and the error
  // text below.
  const std::string& level = level_read.value();
  if (level == "read") {
    s.level = tools::ToolLevel::Read;
  } else if (level == "organize") {
    s.level = tools::ToolLevel::Organize;
  } else if (level == "full") {
    s.level = tools::ToolLevel::Full;
  } else {
    // The value is a string but not one of the three names, so the error is built by hand. For
    // "admin" the English text ends in: found "admin", the quotes coming from dump().
    JsonFieldError e;
    e.key = "level";
    e.reason = JsonFieldError::Reason::WrongType;
    e.expected = i18n::tr("\"read\", \"organize\" albo \"full\"", "\"read\", \"organize\" or \"full\"");
    e.text = i18n::trf("klucz \"{}\": oczekiwano: {}; otrzymano: {}", "key \"{}\": expected {}, found {}",
                       {"level", e.expected, Json(level).dump()});
    return e;
  }
  return s;
}

}  // namespace torvelle::mcp::server
