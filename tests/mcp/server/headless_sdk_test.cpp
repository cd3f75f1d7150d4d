// The endpoint of the real program: torvelle-headless with an account synced from a throwaway
// Dovecot, the server switched on by mcp_settings_set on a free port and the token taken from
// mcp_client_config, then the TypeScript SDK client calling it; the calls show in mcp_log_list
// and as "mcp-changed" lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/dovecot.h"
#include "support/headless_account.h"
#include "support/mcp_peer.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::mcp::server {
namespace {

// Sets up the child process by commands, then lets a separate node process call its endpoint with
// only the url and token that the child handed out. The results are checked from both sides: what
// the client received, and what the child logged and announced. The order matters: settings come
// before the client config, events are cleared just before the tool calls so that the count is
// exact, and the profile is locked last because that stops the server.
const std::filesystem::path kClients = std::filesystem::path(TORVELLE_SOURCE_DIR) / "tests/mcp/clients";

TEST(HeadlessEndpoint, TheSdkClientCallsTheProgramsTools) {
  if (!std::filesystem::exists(sync::headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  // A missing program skips the test, but with the program built a missing SDK install is a
  // failure.
  ASSERT_TRUE(std::filesystem::exists(kClients / "node_modules/@modelcontextprotocol/sdk"));
  test::DovecotServer server;
  test::TempDir data("torvelle-mcp-headless");
  sync::headless::Child child(data.path());
  int id = 0;
  // Sends a command under a fresh id and unwraps its "ok" value. An error or no answer is recorded
  // as a failure and gives null, and the test goes on.
  auto ok = [&](const std::string& cmd, const Json& args) -> Json {
    auto r = child.call(++id, cmd, args);
    EXPECT_TRUE(r && r->contains("ok")) << cmd << ": " << (r ? r->dump() : "no answer");
    return r && r->contains("ok") ? (*r)["ok"] : Json(nullptr);
  };
  child.mark();
  ok("account_add", {{"input", test::plain_account_input(server)}});
  ASSERT_TRUE(child.wait_mail_changed(1));

  // Called directly, not through ok, because an error is the expected answer: "admin" is not a
  // level.
  auto bad = child.call(++id, "mcp_settings_set", {{"settings", {{"enabled", true}, {"port", 9000}, {"level", "admin"}}}});
  ASSERT_TRUE(bad && bad->contains("err"));
  const std::uint16_t port = test::free_port();
  const Json status =
      ok("mcp_settings_set", {{"settings", {{"enabled", true}, {"port", port}, {"level", "organize"}}}});
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  // Compares the whole object, so an added or missing field fails too.
  EXPECT_EQ(status, Json({{"running", true}, {"address", url}, {"lastError", nullptr}}));
  EXPECT_EQ(ok("mcp_status", Json::object()), status);
  EXPECT_EQ(ok("mcp_settings_get", Json::object()), Json({{"enabled", true}, {"port", port}, {"level", "organize"}}));
  const Json config = ok("mcp_client_config", Json::object());
  EXPECT_EQ(config["url"], url);
  // mcpJson is a string that itself holds JSON, hence the second parse.
  const Json mcp_json = Json::parse(config["mcpJson"].get<std::string>());
  const std::string header = mcp_json["mcpServers"]["quillmar"]["headers"]["Authorization"];
  // rfind from position 0 tests for a prefix; "Bearer " is 7 characters, so the token starts at
  // index 7.
  ASSERT_EQ(header.rfind("Bearer ", 0), 0u);
  const std::string token = header.substr(7);

  // Runs one client step and returns what it printed. Parsing doesn't throw: output that isn't
  // JSON becomes a discarded value, and the checks on it fail instead.
  auto sdk = [&](std::vector<std::string> step) {
    std::vector<std::string> argv = {"/usr/bin/env", "node", (kClients / "sdk_client.mjs").string(), url, token};
    argv.insert(argv.end(), step.begin(), step.end());
    auto run = test::run_command(argv, {}, {}, std::chrono::seconds(60));
    EXPECT_TRUE(run.ok());
    if (!run.ok()) return Json();
    EXPECT_EQ(run->exit_code, 0) << run->err;
    return Json::parse(run->out, nullptr, false);
  };
  child.clear_events();
  const Json accounts = sdk({"call", "list_accounts", "{}"});
  const Json listed = Json::parse(accounts["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(listed["accounts"][0]["email"], "biuro@example.com");
  EXPECT_EQ(accounts["result"]["isError"], false);
  // Organize is too low for this tool, and the refusal arrives as a protocol error, not as a
  // result with isError set.
  const Json draft = sdk({"call", "create_draft", R"({"account_id":1})"});
  EXPECT_EQ(draft["error"]["code"], -32602);

  const Json log = ok("mcp_log_list", {{"limit", 10}});
  // Newest first, and exactly two: the refused call is logged, while the client's own handshake
  // leaves no row.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["tool"], "create_draft");
  EXPECT_EQ(log[0]["ok"], false);
  EXPECT_EQ(log[1]["tool"], "list_accounts");
  EXPECT_EQ(log[1]["ok"], true);
  int changed = 0;
  // Each comparison adds 1 or 0, so other events in between don't matter.
  for (const auto& e : child.events()) changed += e.value("event", "") == "mcp-changed";
  EXPECT_EQ(changed, 2);
  // The refused create_draft must not have queued anything for approval.
  EXPECT_EQ(ok("mcp_pending_list", {{"status", "pending"}}), Json::array());
  // Even a ping, which touches no data, needs the token.
  EXPECT_EQ(test::mcp_post(port, "", R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 401);

  ok("profile_lock", Json::object());
  EXPECT_FALSE(test::RawClient::connects(port)) << "the lock stops the server";
  // lastError stays null: a stop caused by the lock is not reported as a failure.
  EXPECT_EQ(ok("mcp_status", Json::object()), Json({{"running", false}, {"address", nullptr}, {"lastError", nullptr}}));
}

}  // namespace
}  // namespace torvelle::mcp::server
