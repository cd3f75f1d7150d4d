// The tool dispatcher: tool_dispatch runs one tool call for either host (the MCP server's McpHost
// and the assistant's AssistantHost) given the tool's table row and the call's argument object.
// It picks the body by the row's exact name, fails a call with a key the row's schema does not
// declare before the body runs, turns every failure into a ToolError, sorts the
// keys of every object of a result, and only after a success announces changes through the host
// (mail_changed for every tool that is not read-only; the server-job wake-up after mark_messages
// and the two mail category changes). It never compares levels: the MCP server does that before
// calling, and update_ticket asks level() itself.
// Called on a blocking thread, one call per thread; calls meet at the Store lock, which the
// bodies take for their database work and release before the announcements.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "mcp/tools/tool_table.h"
#include "store/store.h"
#include "sync/message_content.h"


namespace torvelle::mcp::tools {

// What a tool reaches of its caller, in this order. Both hosts hold the application's handles;
// only level and actor (and what mcp_changed does) differ between them.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  // The active profile's Store (not locked here).
  virtual store::Store& store() = 0;
  // The Store lock for a tool's database work. This one takes store(); the MCP server's host
  // refuses, as a locked profile, a Store whose profile changed since the server started, so a
  // call still running after a switch never reads or writes the next profile.
  virtual Result<store::StoreGuard> store_lock();
  // The level granted to the caller.
  virtual ToolLevel level() = 0;
  // "mail-changed" to the front end and a tray refresh.
  virtual void mail_changed() = 0;
  // Raises the sync-now signal; never fails.
  virtual void start_sync() = 0;
  // Whether a sync run is in progress.
  virtual bool syncing() = 0;
  // "mcp-changed"; called by the MCP server after logging a call, never by a tool.
  virtual void mcp_changed() = 0;
  // The account's password from the credential store.
  virtual Result<std::string> secret(std::int64_t account_id) = 0;
  // The name written into notes and ticket history: "mcp" or "assistant".
  virtual std::string actor() = 0;
  // Requested when the caller gives up on the call (the assistant's stop); tools that talk to an
  // outside system end their exchange then. None by default.
  virtual std::stop_token call_stop() { return {}; }
};

// The host's secret operation in the shape the server-reaching operations take.
sync::PasswordSource tool_host_passwords(ToolHost& host);

struct ToolError {
  enum class Kind : std::uint8_t {
    Refused,  // before any tool ran: unknown name, level too low
    Failed,   // everything else
  };
  Kind kind = Kind::Failed;
  std::string message;
};

class ToolResult {
 public:
  ToolResult(Json value);       // NOLINT: implicit by design
  ToolResult(ToolError error);  // NOLINT
  bool ok() const { return v_.index() == 0; }
  Json& value() { return std::get<0>(v_); }
  const Json& value() const { return std::get<0>(v_); }
  const ToolError& error() const { return std::get<1>(v_); }

 private:
  std::variant<Json, ToolError> v_;
};

ToolResult tool_dispatch(ToolHost& host, const ToolDef& row, const Json& args);

// Whether this build has a body for the tool; the others answer
// "tool {name} is not available in this build".
bool tool_available(std::string_view name);

}  // namespace torvelle::mcp::tools
