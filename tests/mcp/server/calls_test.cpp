// Tool calls through mcp_call_tool with the call log, and the drafts awaiting approval, on a
// profile database.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/events.h"
#include "mcp/server/host.h"
#include "mcp/server/pending.h"
#include "mcp/tools_fixture.h"
#include "store/store.h"

namespace torvelle::mcp::server {
namespace {

// Runs tool calls, log listings and decisions on drafts against one profile database, and checks
// the returned value, the stored rows and the announcement for each. Calls through mcp_call_tool
// announce through the host, which counts them in mcp_changed_calls; decisions made straight on
// the store announce through the event sink that the fixture installs. Tests seed rows with plain
// SQL where they need many of them or a broken one, then read back through the list functions. Ids
// written as literals rely on a test's first row in a table getting id 1.
class EventCount final : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override {
    if (event == "mcp-changed") ++mcp_changed;
  }
  // The target is dropped, so an event sent to one receiver counts the same as a broadcast.
  void emit_to(std::string_view, std::string_view event, const Json& p) override { emit(event, p); }
  // Atomic because decisions are also made from two threads at once, and an announcement may come
  // from either.
  std::atomic<int> mcp_changed{0};
};

// A host whose Store changed profile after the server started.
class StaleHost final : public test::RecordingToolHost {
 public:
  using RecordingToolHost::RecordingToolHost;
  // Asks with a fixed 0, which the store answers with "profile is locked" although it is open: the
  // test can still query the same store afterwards.
  Result<store::StoreGuard> store_lock() override { return store::store_relock(store(), 0); }
};

class McpCalls : public test::ToolDb {
 protected:
  McpCalls() { set_event_sink(&events_); }
  // The sink is a plain pointer to a member, so it must be cleared here, before events_ is
  // destroyed.
  ~McpCalls() override { set_event_sink(nullptr); }

  // Without a limit the list function's own default applies. A failed listing is recorded and
  // gives a null Json, so the caller doesn't read the value of an error.
  Json log(std::optional<std::int64_t> limit = std::nullopt) {
    auto r = mcp_log_list(store_, limit);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Json();
  }

  EventCount events_;
};

TEST_F(McpCalls, EveryCallIsLoggedAndAnnouncedWhateverItsOutcome) {
  basic_account();
  struct Case {
    tools::ToolLevel level;
    const char* name;
    Json args;
    bool ok;
    std::string error;
  };
  // One success and four ways to fail: two levels too low, a name that differs only in case, and a
  // missing argument. Only the last gets as far as the tool's arguments.
  const Case cases[] = {
      {tools::ToolLevel::Read, "list_accounts", Json::object(), true, ""},
      {tools::ToolLevel::Read, "update_ticket", Json{{"ticket_id", 1}, {"why", "secret reason"}}, false,
       R"(Tool update_ticket needs the "organize" permission level; Torvelle is set to "read". The user can change this in Torvelle settings.)"},
      {tools::ToolLevel::Organize, "create_draft", Json{{"account_id", 1}}, false,
       R"(Tool create_draft needs the "full" permission level; Torvelle is set to "organize". The user can change this in Torvelle settings.)"},
      {tools::ToolLevel::Full, "List_Accounts", Json::object(), false, "Unknown tool: List_Accounts"},
      {tools::ToolLevel::Organize, "list_notes", Json::object(), false, "ticket_id is required"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new host for each case, so its count of announcements must be exactly 1 each time.
    test::RecordingToolHost host(store_, c.level);
    const tools::ToolResult r = mcp_call_tool(host, c.name, c.args);
    ++n;
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().message, c.error) << c.name;
      // A level too low and an unknown name are both Refused; list_notes was allowed and failed on
      // its arguments, so its kind must differ.
      const bool refused = std::string_view(c.name) != "list_notes";
      EXPECT_EQ(r.error().kind == tools::ToolError::Kind::Refused, refused) << c.name;
    }
    EXPECT_EQ(host.mcp_changed_calls, 1) << c.name;
    // The log lists newest first, so a limit of 1 gives the call just made.
    const Json row = log(1)[0];
    EXPECT_EQ(row["tool"], c.name);
    EXPECT_EQ(row["ok"], c.ok);
    EXPECT_EQ(row["error"], c.ok ? Json(nullptr) : Json(c.error));
    EXPECT_EQ(row["at"], now());
  }
  EXPECT_EQ(log().size(), static_cast<std::size_t>(n));
  // The summary keeps no mail text: the reason is written as its length.
  EXPECT_EQ(log()[3]["args"], "ticket_id=1 why=<13 chars>");
}

TEST_F(McpCalls, TheLogKeepsTheNewestThousandAndListsWithinItsLimits) {
  // Fills the log to exactly its cap, with ids 1 to 1000, so that one more call must push a row
  // out.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
       "INSERT INTO mcp_log (at, tool, args, ok, error) SELECT i, 'old', '', 1, NULL FROM n");
  test::RecordingToolHost host(store_, tools::ToolLevel::Read);
  (void)mcp_call_tool(host, "nope", Json::object());
  // The unknown tool is logged as row 1001 and row 1 goes: still 1000 rows, the lowest id now 2.
  EXPECT_EQ(count("SELECT count(*) FROM mcp_log"), 1000);
  EXPECT_EQ(count("SELECT min(id) FROM mcp_log"), 2);
  EXPECT_EQ(log(1)[0]["tool"], "nope");
  // Limits below 1 are raised to 1, so 0 and -5 each give one row; 5000 gives the whole kept
  // thousand, and no limit gives 200.
  EXPECT_EQ(log(0).size(), 1u);
  EXPECT_EQ(log(-5).size(), 1u);
  EXPECT_EQ(log(5000).size(), 1000u);
  EXPECT_EQ(log().size(), 200u);
}

TEST_F(McpCalls, ACallThatOutlivesItsProfileTouchesNothingAndIsNotLogged) {
  basic_account();
  StaleHost host(store_, tools::ToolLevel::Full);
  // The account exists and the level is enough, so the lock is the only thing left to fail.
  const tools::ToolResult r = mcp_call_tool(host, "list_accounts", Json::object());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, tools::ToolError::Kind::Failed);
  EXPECT_EQ(r.error().message, "profile is locked");
  EXPECT_EQ(count("SELECT count(*) FROM mcp_log"), 0);
  // The announcement goes through the host and needs no store, so it is made even though no row
  // could be written.
  EXPECT_EQ(host.mcp_changed_calls, 1);
}

TEST_F(McpCalls, ApprovingAndRejectingDecideOnceAndListNewestFirst) {
  const char* payload =
      R"({"accountId":1,"to":["a@example.com"],"cc":[],"subject":"S","bodyMarkdown":"B","inReplyToMessageId":null})";
  // Gives ids 1 to 250 with rising times 100 to 349, so order by id and order by time agree.
  for (int i = 0; i < 250; ++i) {
    exec("INSERT INTO mcp_pending (created_at, kind, payload) VALUES (" + std::to_string(100 + i) + ", 'draft', '" +
         payload + "')");
  }
  // Row 251 is the newest and its payload doesn't parse; it must be listed with a null payload and
  // not fail the whole list.
  exec("INSERT INTO mcp_pending (created_at, kind, payload) VALUES (500, 'draft', '{not json')");

  auto list = [&](std::optional<std::string> status) {
    auto r = mcp_pending_list(store_, std::move(status));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : Json();
  };
  const Json all = list(std::nullopt);
  // 251 rows cut to 200 leaves ids 251 down to 52, so row 1, approved below, is not among them.
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all[0]["id"], 251);
  EXPECT_EQ(all[0]["payload"], nullptr);
  EXPECT_EQ(all[0]["createdAt"], 500);
  EXPECT_EQ(all[1]["payload"], Json::parse(payload));
  EXPECT_EQ(all[1]["resolvedAt"], nullptr);

  // Reset so that the checks below count only the announcements of decisions.
  events_.mcp_changed = 0;
  ASSERT_TRUE(mcp_pending_approve(store_, 1).ok()) << "older than the listed 200, still decided by id";
  EXPECT_EQ(events_.mcp_changed.load(), 1);
  struct Case {
    std::int64_t id;
    Decision decision;
    const char* error;
  };
  // A repeated approval, a change of mind and an unknown id: the first decision is final in both
  // directions.
  const Case refused[] = {{1, Decision::Approve, "this action has already been decided"},
                          {1, Decision::Reject, "this action has already been decided"},
                          {999, Decision::Reject, "no such action"}};
  for (const auto& c : refused) {
    const Status s = c.decision == Decision::Approve ? mcp_pending_approve(store_, c.id) : mcp_pending_reject(store_, c.id);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(error_display(s.error()), c.error);
  }
  EXPECT_EQ(events_.mcp_changed.load(), 1) << "a failed decision announces nothing";
  EXPECT_EQ(count("SELECT count(*) FROM mcp_pending WHERE id = 1 AND status = 'approved' AND resolved_at = " +
                  std::to_string(now())),
            1);
  EXPECT_EQ(list("approved").size(), 1u);
  EXPECT_EQ(list("approved")[0]["payload"], Json::parse(payload));
  // 250 rows are still pending, and the cap of 200 holds for a filtered list too.
  EXPECT_EQ(list("pending").size(), 200u);
  EXPECT_EQ(list("nothing").size(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0) << "approval files nothing";
}

TEST_F(McpCalls, OfTwoDecisionsOnOneRowExactlyOneWins) {
  // Repeated so that the two threads get many chances to overlap.
  for (int round = 0; round < 20; ++round) {
    exec("INSERT INTO mcp_pending (created_at, kind, payload) VALUES (1, 'draft', '{}')");
    // Only this thread inserts, and the threads of the round before are joined, so the highest id
    // is the new row.
    const std::int64_t id = count("SELECT max(id) FROM mcp_pending");
    std::atomic<int> wins{0};
    std::thread a([&] { wins += mcp_pending_approve(store_, id).ok(); });
    std::thread b([&] { wins += mcp_pending_reject(store_, id).ok(); });
    a.join();
    b.join();
    // 0 would mean that both were turned away, 2 that the second overwrote the first.
    EXPECT_EQ(wins.load(), 1);
  }
}

TEST_F(McpCalls, LockedProfileFailsTheCommands) {
  (void)store::store_take(store_);
  EXPECT_EQ(error_display(mcp_log_list(store_, std::nullopt).error()), "profile is locked");
  EXPECT_EQ(error_display(mcp_pending_list(store_, std::nullopt).error()), "profile is locked");
  // No draft has id 1 here, so this answer also shows that the lock is checked before the id.
  EXPECT_EQ(error_display(mcp_pending_approve(store_, 1).error()), "profile is locked");
  test::RecordingToolHost host(store_, tools::ToolLevel::Read);
  const tools::ToolResult r = mcp_call_tool(host, "get_stats", Json::object());
  EXPECT_EQ(r.error().message, "profile is locked");
  EXPECT_EQ(host.mcp_changed_calls, 1);
}

}  // namespace
}  // namespace torvelle::mcp::server
