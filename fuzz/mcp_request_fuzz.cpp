// Any bytes as one request to the MCP endpoint, as far as the request guard and the request
// reader see it: the first bytes up to a blank line are header lines ("Name: value"), the rest is
// the body. The guard answers 401 or 403 with its fixed text or lets the request pass; a request
// that passes is read into exactly one defined answer: a JSON reply of status 200, 202 (no
// body) or 400 whose body is a JSON-RPC object, or a tool call with a name and an object of
// arguments, whose refusal and failure replies are JSON-RPC objects too. Nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/server/guard.h"
#include "mcp/server/protocol.h"

namespace {

using namespace torvelle;
using namespace torvelle::mcp::server;

constexpr std::string_view kToken = "fuzz-token-0123456789abcdefghijklmnopqrstuv";
constexpr std::uint16_t kPort = 8765;

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void check_rpc(const HttpReply& r, bool with_id) {
  if (r.body.empty()) fail("a JSON-RPC answer without a body");
  auto j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.value("jsonrpc", "") != "2.0" || !j.contains("id")) {
    fail("an answer that is not a JSON-RPC object");
  }
  if (j.contains("result") == j.contains("error")) fail("neither or both of result and error");
  if (!with_id && !j["id"].is_null()) fail("a request-level error with an id");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find("\n\n");
  const std::string_view head = input.substr(0, split);
  const std::string_view body = split == std::string_view::npos ? std::string_view() : input.substr(split + 2);

  std::vector<std::pair<std::string_view, std::string_view>> headers;
  std::size_t start = 0;
  while (start <= head.size()) {
    const auto end = head.find('\n', start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      headers.emplace_back(line.substr(0, colon), value);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const GuardHeaders picked = guard_headers_from(headers);
  if (auto refusal = mcp_guard_check(kToken, kPort, picked)) {
    const bool host = refusal->status == 403 && refusal->body == "Host not allowed" && !refusal->www_authenticate;
    const bool origin = refusal->status == 403 && refusal->body == "Origin not allowed" && !refusal->www_authenticate;
    const bool token =
        refusal->status == 401 && refusal->body == "Missing or invalid bearer token" && refusal->www_authenticate;
    const bool repeated = refusal->status == 400 && picked.repeated && !refusal->www_authenticate;
    if (!host && !origin && !token && !repeated) fail("an undefined refusal");
    return 0;
  }
  if (picked.repeated) fail("admitted with a repeated Host, Origin or Authorization");
  if (!picked.authorization || picked.authorization->find(kToken) == std::string_view::npos) {
    fail("admitted without the token");
  }

  std::optional<std::string_view> version;
  for (const auto& [name, value] : headers) {
    if (name == "MCP-Protocol-Version") {
      version = value;
      break;
    }
  }
  const McpStep step = mcp_handle_post(body, version, static_cast<mcp::tools::ToolLevel>(size % 3));
  if (const auto* reply = std::get_if<HttpReply>(&step)) {
    if (reply->status == 202) {
      if (!reply->body.empty()) fail("202 with a body");
    } else if (reply->status == 200) {
      check_rpc(*reply, true);
    } else if (reply->status == 400) {
      check_rpc(*reply, false);
    } else {
      fail("an undefined status");
    }
    return 0;
  }
  const auto& call = std::get<ToolCallJob>(step);
  if (!call.args.is_object()) fail("arguments that are not an object");
  check_rpc(mcp_tool_reply(call.id, mcp::tools::ToolError{mcp::tools::ToolError::Kind::Refused, call.name}), true);
  check_rpc(mcp_tool_reply(call.id, mcp::tools::ToolError{mcp::tools::ToolError::Kind::Failed, call.name}), true);
  check_rpc(mcp_tool_reply(call.id, Json(call.name)), true);
  return 0;
}
