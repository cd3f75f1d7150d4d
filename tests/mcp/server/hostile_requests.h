// The hostile requests that an MCP endpoint must refuse, as raw bytes with their exact answers,
// and a runner that sends each over its own connection. Every request carries a changing call
// (update_ticket or create_draft) and the good token unless the token is the case, so an answer
// that lets one through shows up behind the server as well (the callers check what it reached).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/mcp_peer.h"

namespace torvelle::test {

inline constexpr std::string_view kHostileUpdate =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"update_ticket","arguments":{"ticket_id":1,"priority":1}}})";
inline constexpr std::string_view kHostileDraft =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_draft","arguments":{"account_id":1,"to":["a@example.com"],"subject":"S","body_markdown":"B"}}})";

struct HostileCase {
  std::string what;
  std::vector<std::string> sends;  // written in order (a chunked body comes in pieces)
  int status;
  std::string body;
  bool json = false;          // the answer's Content-Type is application/json (else it has none)
  bool must_close = false;    // a refusal by the guard or the cap closes the connection
};

inline std::vector<HostileCase> hostile_requests(std::uint16_t port, std::string_view token) {
  const std::string good_host = "127.0.0.1:" + std::to_string(port);
  const std::string bearer = "Bearer " + std::string(token);
  const std::string p = std::to_string(port);
  const std::string next = std::to_string(port + 1);
  auto post = [](std::string head, std::string_view body) {
    return "POST /mcp HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + std::string(body);
  };
  auto head = [](std::string host_line, std::string auth, std::string extra = {}) {
    std::string h;
    if (!host_line.empty()) h += "Host: " + host_line + "\r\n";
    if (!auth.empty()) h += "Authorization: " + auth + "\r\n";
    return h + extra;
  };
  std::vector<HostileCase> out;
  auto refused = [&](std::string what, std::string h, int status, std::string body) {
    const bool draft = out.size() % 2 == 1;
    out.push_back({what, {post(h, draft ? kHostileDraft : kHostileUpdate)}, status, std::move(body), false, true});
  };
  const std::string host_no = "Host not allowed";
  const std::string origin_no = "Origin not allowed";
  const std::string token_no = "Missing or invalid bearer token";
  refused("no host", head("", bearer), 403, host_no);
  refused("next port", head("localhost:" + next, bearer), 403, host_no);
  refused("attacker", head("attacker.example:" + p, bearer), 403, host_no);
  refused("loopback prefix", head("127.0.0.1.attacker.example:" + p, bearer), 403, host_no);
  refused("trailing dot", head("localhost.:" + p, bearer), 403, host_no);
  refused("ipv6", head("[::1]:" + p, bearer), 403, host_no);
  refused("leading zero", head("127.0.0.1:0" + p, bearer), 403, host_no);
  refused("byte 0x80", head("127.0.0.1\x80:" + p, bearer), 403, host_no);
  refused("origin null", head(good_host, bearer, "Origin: null\r\n"), 403, origin_no);
  refused("origin slash", head(good_host, bearer, "Origin: http://localhost/\r\n"), 403, origin_no);
  refused("origin evil", head(good_host, bearer, "Origin: https://evil.example\r\n"), 403, origin_no);
  refused("no authorization", head(good_host, ""), 401, token_no);
  refused("basic", head(good_host, "Basic dXNlcjpwYXNz"), 401, token_no);
  refused("one short", head(good_host, bearer.substr(0, bearer.size() - 1)), 401, token_no);
  refused("one long", head(good_host, bearer + "x"), 401, token_no);
  refused("tab", head(good_host, "Bearer\t" + std::string(token)), 401, token_no);
  const std::string repeated = "Repeated Host, Origin or Authorization header";
  refused("second host", head(good_host, bearer, "Host: attacker.example:" + p + "\r\n"), 400, repeated);
  refused("host twice alike", head(good_host, bearer, "host: " + good_host + "\r\n"), 400, repeated);
  refused("second origin",
          head(good_host, bearer, "Origin: http://localhost\r\nOrigin: https://evil.example\r\n"), 400, repeated);
  refused("second authorization", head(good_host, bearer, "Authorization: Basic dXNlcjpwYXNz\r\n"), 400, repeated);

  // 64 MiB declared: answered on the head alone, no body byte sent.
  for (bool with_token : {true, false}) {
    out.push_back({with_token ? "64 MiB with token" : "64 MiB without token",
                   {"POST /mcp HTTP/1.1\r\n" + head(good_host, with_token ? bearer : "") +
                    "Content-Length: 67108864\r\n\r\n"},
                   with_token ? 413 : 401,
                   with_token ? "" : token_no,
                   false,
                   true});
  }
  HostileCase chunked{"chunked past the cap",
                      {"POST /mcp HTTP/1.1\r\n" + head(good_host, bearer) + "Transfer-Encoding: chunked\r\n\r\n"},
                      413,
                      "",
                      false,
                      true};
  // A call at its start, then a mebibyte at a time until well past the cap.
  const std::string lead(kHostileUpdate.substr(0, kHostileUpdate.size() - 1));
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", lead.size());
  chunked.sends.push_back(size_line + lead + "\r\n");
  const std::string piece(1 << 20, ' ');
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  for (int i = 0; i < 5; ++i) chunked.sends.push_back(size_line + piece + "\r\n");
  chunked.sends.push_back("0\r\n\r\n");
  out.push_back(std::move(chunked));

  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
  auto bad_body = [&](std::string what, std::string body, std::string want) {
    out.push_back({what, {post(head(good_host, bearer), body)}, 400, std::move(want), true, false});
  };
  const std::string call(kHostileUpdate);
  bad_body("truncated", call.substr(0, call.size() - 3), parse_error);
  bad_body("nested", std::string(100000, '[') + std::string(100000, ']'), parse_error);
  bad_body("invalid utf-8",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"update_ticket)" "\xc3" R"(","arguments":{"ticket_id":1,"priority":1}}})",
           parse_error);
  bad_body("duplicate keys",
           R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"update_ticket","arguments":{"ticket_id":1,"priority":1,"priority":2}}})",
           parse_error);
  bad_body("batch", "[" + call + "," + std::string(kHostileDraft) + "]", invalid);
  return out;
}

// Sends every case on its own connection and checks status, body and headers exactly.
inline void expect_hostile_answers(std::uint16_t port, std::string_view token) {
  for (const HostileCase& c : hostile_requests(port, token)) {
    RawClient client(port);
    ASSERT_TRUE(client.connected()) << c.what;
    for (const std::string& piece : c.sends) {
      if (!client.send(piece)) break;  // the answer may come (and the close) before the rest
    }
    const RawResponse r = client.read_response(std::chrono::seconds(10));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_EQ(r.header("Content-Type"),
              c.json ? std::optional<std::string>("application/json") : std::nullopt)
        << c.what;
    EXPECT_EQ(r.header("WWW-Authenticate"),
              c.status == 401 ? std::optional<std::string>("Bearer realm=\"Torvelle\"") : std::nullopt)
        << c.what;
    if (c.must_close) {
      EXPECT_TRUE(client.closed_within(std::chrono::seconds(2))) << c.what << ": refusals close";
    }
  }
}

}  // namespace torvelle::test
