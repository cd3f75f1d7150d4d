// The hostile requests against the real server at the full level, started by the settings command
// on a profile with a ticket: each is refused exactly, and behind the guard nothing moved: the
// ticket as it was, no call logged, no draft queued, no "mcp-changed".
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "app/wiring.h"
#include "lib/events.h"
#include "mcp/server/commands.h"
#include "mcp/server/hostile_requests.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/token.h"
#include "mcp/tools_fixture.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "support/mcp_peer.h"
#include "sync/sync_state.h"

namespace torvelle::mcp::server {
namespace {

class McpChanged final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    if (event == "mcp-changed") ++count;
  }
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  std::atomic<int> count{0};
};

class EngineGuard : public test::ToolDb {
 protected:
  void SetUp() override {
    app::app_wire(app_);
    previous_keychain_ = platform::set_credential_store(platform::make_memory_credential_store());
    app_.store = std::shared_ptr<store::Store>(std::shared_ptr<void>(), &store_);
    app_.mcp = std::make_shared<McpState>();
    app_.sync = std::make_shared<SyncState>();
    set_event_sink(&events_);
    basic_account();
    ticket_ = add_ticket("open", 2, "Faktura");
    port_ = test::free_port();
    auto status = mcp_settings_set(app_, store_, McpSettings{true, port_, tools::ToolLevel::Full});
    ASSERT_TRUE(status.ok());
    ASSERT_TRUE(status->running) << status->last_error.value_or("");
    token_ = mcp_token_get(*app_.mcp).value();
  }
  void TearDown() override {
    mcp_server_shutdown(app_);
    set_event_sink(nullptr);
    platform::set_credential_store(std::move(previous_keychain_));
  }

  // Every column of the ticket, so that any change by a call shows.
  std::string ticket_row() {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(g.ok());
    auto row = store::query_one<std::string>(
        g->conn(),
        "SELECT json_array(status, priority, category, due, summary, why, next_step, snoozed_until, updated_at) "
        "FROM tickets WHERE id = ?1",
        ticket_);
    EXPECT_TRUE(row.ok());
    return row.ok() ? *row : std::string();
  }

  App app_;
  McpChanged events_;
  std::unique_ptr<platform::CredentialStore> previous_keychain_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::int64_t ticket_ = 0;
};

TEST_F(EngineGuard, HostileRequestsReachNothingBehindTheGuard) {
  const std::string before = ticket_row();
  const int announced = events_.count.load();
  test::expect_hostile_answers(port_, token_);
  EXPECT_EQ(ticket_row(), before);
  EXPECT_EQ(count("SELECT count(*) FROM mcp_log"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM mcp_pending"), 0);
  EXPECT_EQ(events_.count.load(), announced);

  // The same call with nothing wrong does reach the engine: it is logged and announced.
  const test::RawResponse good = test::mcp_post(port_, token_, test::kHostileUpdate);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(count("SELECT count(*) FROM mcp_log WHERE tool = 'update_ticket'"), 1);
  EXPECT_EQ(events_.count.load(), announced + 1);
}

}  // namespace
}  // namespace torvelle::mcp::server
