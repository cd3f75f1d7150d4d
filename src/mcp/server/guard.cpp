/*
 * Decides from a request's headers alone whether it may reach the MCP server, keeping no state
 * between calls. guard_headers_from reduces the header list to three values and a repeat flag, and
 * mcp_guard_check tests them in a fixed order and gives back the first refusal. The helpers parse
 * strictly: a value they cannot take apart counts as a mismatch. The collected values are views
 * into the caller's header strings, so those must outlive the check.
 */
#include "mcp/server/guard.h"

#include <string>

namespace torvelle::mcp::server {

namespace {

constexpr GuardRefusal kRepeatRefused{400, "Repeated Host, Origin or Authorization header", false};
constexpr GuardRefusal kHostRefused{403, "Host not allowed", false};
constexpr GuardRefusal kOriginRefused{403, "Origin not allowed", false};
constexpr GuardRefusal kTokenRefused{401, "Missing or invalid bearer token", true};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// A value with a byte outside the visible ASCII range (tab allowed) matches nothing.
bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// The port is required and compared as text: with port 8123, "LocalHost:8123" passes, while
// "localhost" and "localhost:08123" do not.
bool host_ok(std::string_view value, std::uint16_t port) {
  if (!visible_ascii(value)) return false;
  const auto colon = value.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (value.substr(colon + 1) != std::to_string(port)) return false;
  const std::string_view name = value.substr(0, colon);
  return equals_ci(name, "127.0.0.1") || equals_ci(name, "localhost");
}

bool all_digits(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

bool origin_ok(std::string_view value) {
  if (!visible_ascii(value)) return false;
  const auto sep = value.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = value.substr(0, sep);
  if (!equals_ci(scheme, "http") && !equals_ci(scheme, "https")) return false;
  const std::string_view rest = value.substr(sep + 3);
  if (rest.empty() || rest.find('/') != std::string_view::npos || rest.find('@') != std::string_view::npos) {
    return false;
  }
  std::string_view host = rest;
  if (rest.back() != ']') {
    const auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && all_digits(rest.substr(colon + 1))) host = rest.substr(0, colon);
  }
  return equals_ci(host, "127.0.0.1") || equals_ci(host, "localhost") || equals_ci(host, "[::1]");
}

std::string_view trim(std::string_view v) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!v.empty() && space(v.front())) v.remove_prefix(1);
  while (!v.empty() && space(v.back())) v.remove_suffix(1);
  return v;
}

bool token_ok(std::string_view value, std::string_view token) {
  if (!visible_ascii(value)) return false;
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return false;
  if (!equals_ci(value.substr(0, space), "bearer")) return false;
  return constant_time_equal(trim(value.substr(space + 1)), token);
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differing bits pile up in diff, so a mismatch cannot be undone by later equal bytes, and the
  // loop has no reason to stop early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  // Read through a volatile so the loop is not turned into an early-exit comparison.
  volatile unsigned char result = diff;
  return result == 0;
}

GuardHeaders guard_headers_from(HeaderList headers) {
  GuardHeaders g;
  auto take = [&g](std::optional<std::string_view>& slot, std::string_view value) {
    if (slot) {
      g.repeated = true;
    } else {
      slot = value;
    }
  };
  for (const auto& [name, value] : headers) {
    if (equals_ci(name, "host")) take(g.host, value);
    if (equals_ci(name, "origin")) take(g.origin, value);
    if (equals_ci(name, "authorization")) take(g.authorization, value);
  }
  return g;
}

std::optional<GuardRefusal> mcp_guard_check(std::string_view token, std::uint16_t port, const GuardHeaders& headers) {
  // This comes first because the slots hold only the first copy of a repeated header, and the
  // checks below would judge that copy alone.
  if (headers.repeated) return kRepeatRefused;
  if (!headers.host || !host_ok(*headers.host, port)) return kHostRefused;
  if (headers.origin && !origin_ok(*headers.origin)) return kOriginRefused;
  // Without the empty-token test, a value of "Bearer " would trim to nothing and equal an empty
  // token.
  if (!headers.authorization || token.empty() || !token_ok(*headers.authorization, token)) return kTokenRefused;
  return std::nullopt;
}

}  // namespace torvelle::mcp::server
