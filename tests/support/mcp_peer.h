// Raw-socket HTTP for the MCP server tests: a free loopback port, a client that writes exactly
// the bytes given (hostile requests included) and reads one response, and a plain POST helper.
// Blocking, with timeouts; one thread per client.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelle::test {

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();

struct RawResponse {
  int status = 0;  // 0: no response (closed or timed out first)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the peer has closed (or the write fails).
  bool send(std::string_view bytes);
  // One response: the head, then Content-Length bytes (or to the close).
  RawResponse read_response(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether the peer closes the connection (reads return 0 or fail) within `limit`.
  bool closed_within(std::chrono::milliseconds limit);
  static bool connects(std::uint16_t port);

 private:
  int fd_ = -1;
  std::string pending_;
};

// POST /mcp with a good Host and the token (no Authorization header when empty).
RawResponse mcp_post(std::uint16_t port, std::string_view token, std::string_view body,
                     std::string_view extra_headers = {});

}  // namespace torvelle::test
