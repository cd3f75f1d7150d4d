// McpState: the MCP server's managed object; the MCP server subsystem fills in the server itself.
// What exists already is what profile changes need: the slot of the running server (a stop
// callback and its task), the cached access token and the status record, each under its own
// mutex (never held together). Any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/task.h"

namespace torvelle {

struct McpServerHandle {
  std::function<void()> shutdown;  // asks the server to stop
  runtime::TaskHandle task;
};

struct McpStatus {
  bool running = false;
  std::optional<std::string> address;
  std::optional<std::string> last_error;
};

struct McpState {
  std::mutex server_mutex;
  std::optional<McpServerHandle> server;
  // The latest restart after a profile open (not a per-profile task), under server_mutex.
  runtime::TaskHandle restart;

  std::mutex token_mutex;
  std::optional<std::string> token;

  std::mutex status_mutex;
  McpStatus status;
};

}  // namespace torvelle
