// The server's lifecycle and its commands on an application with one profile database: starting
// from the settings, keeping the server when only the level changes, the port-in-use and token
// failures in the status, a new token shutting out the old one, and the client configuration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "i18n/i18n.h"
#include "app/wiring.h"
#include "lib/app.h"
#include "lib/events.h"
#include "mcp/server/commands.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/token.h"
#include "platform/credential_store.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/mcp_peer.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "sync/sync_state.h"

namespace torvelle::mcp::server {
namespace {

// Counts the "mcp-changed" events. The mutex lets events arrive from other threads. emit_to takes
// no lock of its own, because emit locks the same mutex and std::mutex cannot be locked twice by
// one thread.
class Names final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    std::lock_guard lock(mutex);
    if (event == "mcp-changed") ++mcp_changed;
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  int count() {
    std::lock_guard lock(mutex);
    return mcp_changed;
  }
  std::mutex mutex;
  int mcp_changed = 0;
};

// A credential store whose reads and writes fail as a broken keychain does.
class BrokenKeychain final : public platform::CredentialStore {
 public:
  Result<std::string> read(std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::Platform, "the keychain is closed");
  }
  Status write(std::string_view, std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::Platform, "the keychain is closed");
  }
  // Removing succeeds, so the errors the test sees come from reading or writing.
  Status remove(std::string_view, std::string_view) override { return {}; }
};

// Builds an application with an in-memory credential store and a new profile database in a
// temporary directory, then drives the server through the same commands the tests check. The
// credential store, the language and the event sink are global to the process, so the destructor
// has to put them back.
class McpLifecycle : public testing::Test {
 protected:
  McpLifecycle() {
    app::app_wire(app_);
    i18n::set_ui_language(i18n::kEnglish);
    // Kept for the destructor, which restores it. The tests read and write tokens in memory and
    // leave the real keychain alone.
    previous_keychain_ = platform::set_credential_store(platform::make_memory_credential_store());
    app_.store = std::make_shared<store::Store>();
    app_.mcp = std::make_shared<McpState>();
    app_.sync = std::make_shared<SyncState>();
    auto conn = torvelle::test::open_new_store(dir_.path() / "profile.db");
    EXPECT_TRUE(conn.ok());
    store::store_put(*app_.store, std::move(conn).value());
    set_event_sink(&names_);
  }
  ~McpLifecycle() override {
    // The server stops first, while the sink and the credential store it may use are still in
    // place. The sink is cleared before names_ is destroyed, since only a plain pointer to it was
    // registered.
    mcp_server_shutdown(app_);
    set_event_sink(nullptr);
    platform::set_credential_store(std::move(previous_keychain_));
    i18n::set_ui_language(i18n::kPolish);
  }

  // Stores the settings and applies them in one command. The Result tells whether the command
  // worked. Whether the server runs is in the status inside it.
  Result<McpStatus> save(bool enabled, std::uint16_t port, tools::ToolLevel level) {
    return mcp_settings_set(app_, *app_.store, McpSettings{enabled, port, level});
  }
  // Expects a readable token, so it must not be called while the broken keychain is installed.
  std::string token() { return mcp_token_get(*app_.mcp).value(); }
  int ping(std::uint16_t port, std::string_view token) {
    return test::mcp_post(port, token, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status;
  }
  // Asks the running server over HTTP, so the count reflects the level it applies now and not just
  // the stored one.
  std::size_t listed(std::uint16_t port) {
    const auto r = test::mcp_post(port, token(), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    return Json::parse(r.body)["result"]["tools"].size();
  }

  // Declared before app_ and therefore destroyed after it, so the application drops its store
  // before the directory goes.
  test::TempDir dir_{"torvelle-mcp-server"};
  std::unique_ptr<platform::CredentialStore> previous_keychain_;
  App app_;
  Names names_;
};

TEST_F(McpLifecycle, SettingsStartTheServerAndALevelChangeKeepsIt) {
  auto fresh = mcp_settings_get(*app_.store);
  ASSERT_TRUE(fresh.ok());
  // A new database has no stored settings, so these are the defaults.
  EXPECT_EQ(fresh.value(), (McpSettings{false, 8765, tools::ToolLevel::Organize}));
  // 1023 is one below the lowest port allowed. The command fails outright and announces nothing.
  EXPECT_EQ(error_display(save(true, 1023, tools::ToolLevel::Read).error()),
            "the port must be a number from 1024 to 65535");
  EXPECT_EQ(names_.count(), 0);

  const std::uint16_t port = test::free_port();
  auto started = save(true, port, tools::ToolLevel::Read);
  ASSERT_TRUE(started.ok());
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  EXPECT_EQ(json_compact(to_json(started.value())), R"({"running":true,"address":")" + address + R"(","lastError":null})");
  EXPECT_EQ(names_.count(), 1);
  EXPECT_EQ(listed(port), 25u);

  // Only the level differs from the last save. The listing grows from 25 tools to 60 on the same
  // port, with the same status and no new event.
  auto same = save(true, port, tools::ToolLevel::Full);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same.value(), started.value());
  EXPECT_EQ(names_.count(), 1) << "nothing restarted, nothing announced";
  EXPECT_EQ(listed(port), 60u) << "the running server lists at the new level";
  EXPECT_EQ(mcp_status(*app_.mcp), started.value());

  auto off = save(false, port, tools::ToolLevel::Full);
  ASSERT_TRUE(off.ok());
  // Switching off resets the status to its default, without an address or an error, and counts as
  // the second change.
  EXPECT_EQ(off.value(), McpStatus{});
  EXPECT_FALSE(test::RawClient::connects(port));
  EXPECT_EQ(names_.count(), 2);
}

TEST_F(McpLifecycle, APortInUseIsReportedAndAnotherPortStarts) {
  const std::uint16_t port = test::free_port();
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Holds the port with a real listener, so the server's own attempt to listen fails.
  ASSERT_EQ(::listen(other, 4), 0);
  auto busy = save(true, port, tools::ToolLevel::Organize);
  ASSERT_TRUE(busy.ok()) << "a failed start is not a command failure";
  EXPECT_FALSE(busy->running);
  EXPECT_EQ(busy->last_error, "Port " + std::to_string(port) + " is in use by another app. Choose a different port.");
  i18n::set_ui_language(i18n::kPolish);
  // The start takes no port, yet its message names the same one, so the settings were saved
  // although the first start failed. The text follows the language in force at this start.
  EXPECT_EQ(mcp_server_start(app_).last_error,
            "Port " + std::to_string(port) + " jest zajęty przez inny program. Wybierz inny port.");
  i18n::set_ui_language(i18n::kEnglish);
  ::close(other);

  const std::uint16_t free = test::free_port();
  auto moved = save(true, free, tools::ToolLevel::Organize);
  ASSERT_TRUE(moved.ok());
  EXPECT_TRUE(moved->running);
  EXPECT_EQ(ping(free, token()), 200);
}

TEST_F(McpLifecycle, ANewTokenShutsOutTheOldOne) {
  const std::uint16_t port = test::free_port();
  ASSERT_TRUE(save(true, port, tools::ToolLevel::Organize)->running);
  const std::string old = token();
  EXPECT_EQ(ping(port, old), 200);
  // Replaces the token of a running server. On the same port the old one now gets 401 and the new
  // one 200.
  auto regenerated = mcp_token_regenerate(app_, *app_.mcp);
  ASSERT_TRUE(regenerated.ok());
  EXPECT_TRUE(regenerated->running);
  const std::string fresh = token();
  EXPECT_NE(fresh, old);
  EXPECT_EQ(ping(port, old), 401);
  EXPECT_EQ(ping(port, fresh), 200);
  // Read straight from the credential store, to show that the new token was saved and not just
  // held in memory.
  auto stored = platform::credential_store().read(platform::credential_service(), "mcp-token");
  EXPECT_EQ(stored.value(), fresh);
}

TEST_F(McpLifecycle, TheClientConfigurationCarriesTheAddressAndTheCachedToken) {
  // No server was started here. The address comes from the stored settings, so it has the default
  // port 8765.
  auto first = mcp_client_config(*app_.store, *app_.mcp);
  ASSERT_TRUE(first.ok());
  auto again = mcp_client_config(*app_.store, *app_.mcp);
  EXPECT_EQ(first.value(), again.value()) << "the token is made once";
  const std::string t = token();
  const std::string url = "http://127.0.0.1:8765/mcp";
  EXPECT_EQ(first.value()["url"], url);
  EXPECT_EQ(first.value()["claudeCommand"],
            "claude mcp add --transport http quillmar " + url + " --header \"Authorization: Bearer " + t + "\"");
  EXPECT_EQ(first.value()["mcpJson"], "{\n  \"mcpServers\": {\n    \"quillmar\": {\n      \"headers\": {\n"
                                      "        \"Authorization\": \"Bearer " + t + "\"\n      },\n      \"type\": \"http\",\n"
                                      "      \"url\": \"" + url + "\"\n    }\n  }\n}");
  // The new token alone changes the command, as the address stays the same.
  ASSERT_TRUE(mcp_token_regenerate(app_, *app_.mcp).ok());
  EXPECT_NE(mcp_client_config(*app_.store, *app_.mcp).value()["claudeCommand"], first.value()["claudeCommand"]);
}

TEST_F(McpLifecycle, AnUnreadableTokenAndALockedProfileEndInTheStatus) {
  // Replaces the in-memory store. The original one is still in previous_keychain_, so the
  // destructor restores the right store.
  platform::set_credential_store(std::make_unique<BrokenKeychain>());
  const std::uint16_t port = test::free_port();
  auto broken = save(true, port, tools::ToolLevel::Organize);
  ASSERT_TRUE(broken.ok());
  EXPECT_FALSE(broken->running);
  EXPECT_EQ(broken->last_error, "Couldn't read the token: keychain: the keychain is closed");
  EXPECT_FALSE(app_.mcp->token.has_value()) << "nothing cached, the next start tries again";
  // Regenerating has no status to report into, so the keychain's error comes back as the command's
  // own, without the "Couldn't read the token" prefix.
  EXPECT_EQ(error_display(mcp_token_regenerate(app_, *app_.mcp).error()), "keychain: the keychain is closed");

  platform::set_credential_store(platform::make_memory_credential_store());
  // Starts from the settings saved above, although that start had failed on the token.
  ASSERT_TRUE(mcp_server_start(app_).running);
  const int before = names_.count();
  (void)store::store_take(*app_.store);
  // With the connection taken out of the store the settings cannot be read. The status then holds
  // both running and an error, and no event is sent.
  const McpStatus locked = mcp_server_start(app_);
  EXPECT_TRUE(locked.running) << "a start that cannot read the settings leaves the server as it was";
  EXPECT_EQ(locked.last_error, "profile is locked");
  EXPECT_EQ(names_.count(), before);
  EXPECT_EQ(error_display(mcp_settings_get(*app_.store).error()), "profile is locked");
  EXPECT_EQ(error_display(mcp_client_config(*app_.store, *app_.mcp).error()), "profile is locked");
  // Shutdown needs no readable settings. It clears the error along with the running state, and the
  // destructor calls it once more.
  mcp_server_shutdown(app_);
  EXPECT_EQ(mcp_status(*app_.mcp), McpStatus{});
  EXPECT_FALSE(test::RawClient::connects(port));
}

}  // namespace
}  // namespace torvelle::mcp::server
