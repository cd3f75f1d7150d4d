// The request guard in front of every route of the local MCP server: a request must name the
// loopback server by host and port, come from no web page but a local one, and carry the
// profile's bearer token; the first check that fails answers (400 "Repeated Host, Origin or
// Authorization header" when any of them comes twice, 403 "Host not allowed", 403 "Origin not
// allowed", 401 "Missing or invalid bearer token" with WWW-Authenticate). Pure; the
// HTTP server calls it on its worker threads with the request's headers before reading any body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace torvelle::mcp::server {

struct GuardRefusal {
  int status = 0;
  std::string_view body;
  bool www_authenticate = false;  // adds WWW-Authenticate: Bearer realm="Torvelle"
  bool operator==(const GuardRefusal&) const = default;
};

inline constexpr std::string_view kWwwAuthenticate = "Bearer realm=\"Torvelle\"";

// The three headers the guard reads, each the first occurrence in the request, and whether any
// of them occurs more than once (a proxy or peer in front may judge by another copy than ours).
struct GuardHeaders {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> authorization;
  bool repeated = false;
};

using HeaderList = std::span<const std::pair<std::string_view, std::string_view>>;
// Picks the first Host, Origin and Authorization (names compared without case) and notes a repeat.
GuardHeaders guard_headers_from(HeaderList headers);

// None when the request may pass. `token` is non-empty.
std::optional<GuardRefusal> mcp_guard_check(std::string_view token, std::uint16_t port, const GuardHeaders& headers);

// Equal length and bytes, in a time that depends only on the length.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace torvelle::mcp::server
