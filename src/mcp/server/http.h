// The local MCP endpoint's HTTP server on libmicrohttpd. We bind 127.0.0.1 ourselves
// (SO_REUSEADDR, never SO_REUSEPORT, so no other process shares the port) and hand the listening
// socket over. Every request meets the guard when its headers are in and before any body byte is
// read; a refusal closes the connection. Behind it: POST on "/mcp" and below (other methods 405),
// any other path 404; a body over the cap is answered 413 (before reading it when the length is
// declared). A tools/call suspends its connection while the call runs on a blocking thread of the
// runtime, and a bound on the calls still waiting for a thread answers 503 past it, nothing run.
// Connections are capped in memory and closed after a spell of inactivity. Each must send its
// head within header_seconds of its accept and its first body within body_seconds more (a later
// request on a kept connection: its body within body_seconds of its head), else it is closed. At
// most connection_limit connections are kept (lowered to a quarter of the descriptor limit): one
// more closes the idlest that has not yet sent a complete request, so connections that only
// connect or trickle cannot shut callers out.
// start and stop from any thread; the callbacks run on the server's own threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "lib/error.h"
#include "lib/json.h"
#include "mcp/tools/dispatch.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace torvelle::mcp::server {

struct McpHttpOptions {
  std::size_t body_cap = 4u << 20;
  unsigned connection_limit = 512;
  std::size_t connection_memory = 64u << 10;
  unsigned idle_timeout_seconds = 30;
  unsigned header_seconds = 5;
  unsigned body_seconds = 5;
  unsigned threads = 4;
  std::size_t waiting_calls = 256;
  // How long a stop lets running calls finish before their connections are dropped.
  unsigned stop_drain_ms = 1500;
};

// What the server reaches behind the guard: the level of a tools/list and the call itself (on a
// blocking thread; an exception becomes -32603).
class McpEndpoint {
 public:
  virtual ~McpEndpoint() = default;
  virtual tools::ToolLevel level() = 0;
  virtual tools::ToolResult call(std::string_view name, const Json& args) = 0;
};

// A listening socket on 127.0.0.1:port, or the errno of the failure (EADDRINUSE: in use).
struct Listener {
  int fd = -1;
  int error = 0;
};
Listener mcp_listen(std::uint16_t port);

struct CallJob;
class ConnectionTable;

class McpHttpServer : public std::enable_shared_from_this<McpHttpServer> {
 public:
  // Takes the socket (closed on failure too). `token` non-empty.
  static Result<std::shared_ptr<McpHttpServer>> start(int listen_fd, std::string token, std::uint16_t port,
                                                      std::shared_ptr<McpEndpoint> endpoint, McpHttpOptions options = {});
  ~McpHttpServer();
  McpHttpServer(const McpHttpServer&) = delete;
  McpHttpServer& operator=(const McpHttpServer&) = delete;

  // Stops accepting, lets running calls finish for a while, drops the rest. Idempotent.
  void stop();

  // For the callbacks.
  struct Access;

 private:
  McpHttpServer(std::string token, std::uint16_t port, std::shared_ptr<McpEndpoint> endpoint, McpHttpOptions options);

  const std::string token_;
  const std::uint16_t port_;
  const std::shared_ptr<McpEndpoint> endpoint_;
  const McpHttpOptions options_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex stop_mutex_;

  std::unique_ptr<ConnectionTable> connections_;
  std::jthread reaper_;  // closes the connections past their deadline

  std::mutex jobs_mutex_;
  std::set<std::shared_ptr<CallJob>> jobs_;  // suspended connections, by their call
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace torvelle::mcp::server
