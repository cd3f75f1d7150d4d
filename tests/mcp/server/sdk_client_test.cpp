// Real MCP clients against the running server: the official TypeScript SDK client and the
// inspector's command-line client (both pinned in tests/mcp/clients, installed by the build
// scripts), on a profile database with an account, through the lifecycle that the settings
// command drives; the SDK client also while the endpoint is crowded by connections that never
// send a request or trickle one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "lib/app.h"
#include "app/wiring.h"
#include "lib/events.h"
#include "mcp/server/commands.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/protocol.h"
#include "mcp/server/token.h"
#include "mcp/tools_fixture.h"
#include "platform/credential_store.h"
#include "support/mcp_peer.h"
#include "support/process.h"
#include "sync/sync_state.h"

namespace torvelle::mcp::server {
namespace {

const std::filesystem::path kSdkClients = std::filesystem::path(TORVELLE_SOURCE_DIR) / "tests/mcp/clients";

class SdkMcpChanged final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    if (event == "mcp-changed") ++count;
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  std::atomic<int> count{0};
};

class RealClients : public test::ToolDb {
 protected:
  void SetUp() override {
    app::app_wire(app_);
    ASSERT_TRUE(std::filesystem::exists(kSdkClients / "node_modules/@modelcontextprotocol/sdk"))
        << "the pinned clients are installed by scripts/build.sh (npm ci in tests/mcp/clients)";
    previous_keychain_ = platform::set_credential_store(platform::make_memory_credential_store());
    app_.store = std::shared_ptr<store::Store>(std::shared_ptr<void>(), &store_);
    app_.mcp = std::make_shared<McpState>();
    app_.sync = std::make_shared<SyncState>();
    set_event_sink(&events_);
    basic_account();
    port_ = test::free_port();
    level(tools::ToolLevel::Read);
    url_ = "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
    token_ = mcp_token_get(*app_.mcp).value();
  }
  void TearDown() override {
    mcp_server_shutdown(app_);
    set_event_sink(nullptr);
    platform::set_credential_store(std::move(previous_keychain_));
  }

  void level(tools::ToolLevel l) {
    auto status = mcp_settings_set(app_, store_, McpSettings{true, port_, l});
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(status->running) << status->last_error.value_or("");
    ASSERT_EQ(status->address, "http://127.0.0.1:" + std::to_string(port_) + "/mcp");
  }

  Json sdk(std::vector<std::string> step) {
    std::vector<std::string> argv = {"/usr/bin/env", "node", (kSdkClients / "sdk_client.mjs").string(), url_, token_};
    argv.insert(argv.end(), step.begin(), step.end());
    auto run = test::run_command(argv, {}, {}, std::chrono::seconds(60));
    EXPECT_TRUE(run.ok());
    if (!run.ok()) return nullptr;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    auto parsed = Json::parse(run->out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << run->out << run->err;
    return parsed;
  }

  test::CommandResult inspector(std::vector<std::string> args) {
    // From its own folder: it finds its package file (for its client name) relative to the
    // working directory.
    const auto build = kSdkClients / "node_modules/@modelcontextprotocol/inspector-cli/build";
    std::vector<std::string> argv = {"/usr/bin/env", "-C",       build.string(), "node",   "index.js",
                                     url_,           "--transport", "http",      "--header", "Authorization: Bearer " + token_};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = test::run_command(argv, {}, {}, std::chrono::seconds(60));
    EXPECT_TRUE(run.ok());
    return run.ok() ? run.value() : test::CommandResult{};
  }

  std::int64_t logged() { return count("SELECT count(*) FROM mcp_log"); }

  App app_;
  SdkMcpChanged events_;
  std::unique_ptr<platform::CredentialStore> previous_keychain_;
  std::uint16_t port_ = 0;
  std::string url_;
  std::string token_;
};

TEST_F(RealClients, TheSdkClientInitializesListsAtEachLevelAndCalls) {
  const Json init = sdk({"init"});
  EXPECT_EQ(init["server"], Json::parse(R"({"name":"quillmar","version":"0.1.33"})"));
  EXPECT_EQ(init["capabilities"], Json::parse(R"({"tools":{}})"));
  EXPECT_EQ(init["instructions"], mcp_server_instructions());
  EXPECT_EQ(init["protocolVersion"], "2025-11-25") << "the client's own version back";

  auto names = [&] {
    std::vector<std::string> out;
    const Json listed = sdk({"list"});
    for (const auto& t : listed["tools"]) {
      out.push_back(t["name"]);
      EXPECT_EQ(t["destructiveHint"], false);
      EXPECT_EQ(t["openWorldHint"], false);
    }
    return out;
  };
  EXPECT_EQ(names().size(), 25u);
  level(tools::ToolLevel::Organize);
  EXPECT_EQ(names().size(), 59u);
  level(tools::ToolLevel::Full);
  const auto full = names();
  ASSERT_EQ(full.size(), 60u);
  EXPECT_EQ(full.front(), "list_accounts");
  EXPECT_EQ(full.back(), "create_draft");
  level(tools::ToolLevel::Organize);

  const int before = events_.count.load();
  const Json accounts = sdk({"call", "list_accounts", "{}"})["result"];
  EXPECT_EQ(accounts["isError"], false);
  const std::string text = accounts["content"][0]["text"];
  EXPECT_EQ(text.find('\n'), std::string::npos) << "compact JSON";
  EXPECT_EQ(Json::parse(text)["accounts"][0]["id"], 1);

  const Json missing = sdk({"call", "get_ticket", R"({"ticket_id":999999})"})["result"];
  EXPECT_EQ(missing["isError"], true);

  const Json draft = sdk({"call", "create_draft", R"({"account_id":1,"to":["a@example.com"],"subject":"S","body_markdown":"B"})"});
  EXPECT_EQ(draft["error"]["code"], -32602);
  EXPECT_EQ(draft["error"]["message"],
            R"(MCP error -32602: Tool create_draft needs the "full" permission level; Torvelle is set to "organize". The user can change this in Torvelle settings.)");
  const Json unknown = sdk({"call", "no_such_tool", "{}"});
  EXPECT_EQ(unknown["error"]["code"], -32602);
  EXPECT_EQ(unknown["error"]["message"], "MCP error -32602: Unknown tool: no_such_tool");

  EXPECT_EQ(logged(), 4);
  EXPECT_EQ(events_.count.load() - before, 4);
  EXPECT_EQ(count("SELECT count(*) FROM mcp_pending"), 0);
}

TEST_F(RealClients, TheInspectorCliListsAndCalls) {
  auto listed = [&] {
    const test::CommandResult r = inspector({"--method", "tools/list"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto parsed = Json::parse(r.out, nullptr, false);
    return parsed.is_discarded() ? 0u : parsed["tools"].size();
  };
  EXPECT_EQ(listed(), 25u);
  level(tools::ToolLevel::Full);
  EXPECT_EQ(listed(), 60u);
  level(tools::ToolLevel::Organize);
  EXPECT_EQ(listed(), 59u);

  const test::CommandResult ok = inspector({"--method", "tools/call", "--tool-name", "list_accounts"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(ok.out.find("\"isError\": false"), std::string::npos) << ok.out;
  const test::CommandResult refused =
      inspector({"--method", "tools/call", "--tool-name", "create_draft", "--tool-arg", "account_id=1"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE((refused.out + refused.err).find(R"(needs the "full" permission level)"), std::string::npos)
      << refused.out << refused.err;
  EXPECT_EQ(logged(), 2);
}

// Connections to 127.0.0.1:port, closed at the end.
class HeldSockets {
 public:
  explicit HeldSockets(std::uint16_t port) : port_(port) {}
  ~HeldSockets() {
    for (const int fd : fds_) ::close(fd);
  }
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;

  // Starts n connections without waiting for them.
  void open(int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        continue;
      }
      fds_.push_back(fd);
    }
  }
  // Waits (at most `limit`) until the connections are established; gives those that are.
  std::vector<int> established(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::vector<pollfd> waiting;
    for (const int fd : fds_) waiting.push_back(pollfd{fd, POLLOUT, 0});
    std::vector<int> out;
    while (!waiting.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) break;
      std::vector<pollfd> still;
      for (const pollfd& p : waiting) {
        if (p.revents == 0) {
          still.push_back(pollfd{p.fd, POLLOUT, 0});
          continue;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if ((p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
          out.push_back(p.fd);
        }
      }
      waiting = std::move(still);
    }
    return out;
  }
  std::size_t size() const { return fds_.size(); }

 private:
  std::uint16_t port_;
  std::vector<int> fds_;
};

// The soft descriptor limit raised as far as the hard one allows.
rlim_t raise_descriptor_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  if (l.rlim_cur < l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return l.rlim_cur;
}

TEST_F(RealClients, SdkCallsAreAnsweredWhileIdleAndTricklingConnectionsCrowdTheEndpoint) {
  constexpr int kIdle = 10'000;
  constexpr int kTrickling = 50;
  constexpr int kCalls = 20;
  const rlim_t descriptors = raise_descriptor_limit();
  if (descriptors < kIdle + kTrickling + 1'000) GTEST_SKIP() << "the descriptor limit is " << descriptors;

  HeldSockets idle(port_);
  idle.open(kIdle);
  idle.established(std::chrono::seconds(20));
  HeldSockets trickling(port_);
  trickling.open(kTrickling);
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts"}})";
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nAuthorization: Bearer " + token_ + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10);
  for (const int fd : trickling.established(std::chrono::seconds(5))) {
    (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  }
  ASSERT_EQ(idle.size() + trickling.size(), static_cast<std::size_t>(kIdle + kTrickling));

  // The calls are sessions of one client process, each on its own connection, all at once.
  const Json out = sdk({"calls", std::to_string(kCalls), "list_accounts", "{}"});
  ASSERT_TRUE(out["calls"].is_array()) << out.dump();
  ASSERT_EQ(out["calls"].size(), static_cast<std::size_t>(kCalls));
  for (const Json& call : out["calls"]) EXPECT_EQ(call["result"]["isError"], false) << call.dump();
  EXPECT_EQ(logged(), kCalls);
}

}  // namespace
}  // namespace torvelle::mcp::server
