// McpState: the local MCP server's managed object. The permission level is one byte that every
// tool listing and call reads without a lock; the cached bearer token and the status record
// each sit under a short mutex held only for a copy; the running server sits under server_mutex,
// which a start, a stop and a shutdown hold for their whole run (waits included), so they never
// overlap. Never hold two of the mutexes at once except server_mutex around the others. Any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/task.h"

namespace torvelle {

namespace mcp::server {
class McpHttpServer;
}

struct McpStatus {
  bool running = false;
  std::optional<std::string> address;
  std::optional<std::string> last_error;
  bool operator==(const McpStatus&) const = default;
};

// The server while it runs and what it was started with.
struct McpRunningServer {
  std::string token;
  std::uint16_t port = 0;
  // The Store generation of the start: the server serves that opening of the profile only.
  std::uint64_t generation = 0;
  std::shared_ptr<mcp::server::McpHttpServer> http;
};

struct McpState {
  // ToolLevel as its byte: 0 read, 1 organize, 2 full.
  std::atomic<std::uint8_t> level{0};

  std::mutex token_mutex;
  std::optional<std::string> token;

  std::mutex server_mutex;
  std::optional<McpRunningServer> server;

  // The latest restart after a profile open (not a per-profile task).
  std::mutex restart_mutex;
  runtime::TaskHandle restart;

  std::mutex status_mutex;
  McpStatus status;
};

}  // namespace torvelle
