// The dispatcher: name selection, failure kinds, the locked profile, the announcements after a
// success and never after a failure, and the tools this build does not answer yet.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "sync/sync_state.h"
#include "mcp/tools_fixture.h"
#include "mail/server_jobs_wake.h"

namespace torvelle::mcp::tools {
namespace {

// These tests send calls through tool_dispatch, directly or through the fixture's ok and failed
// helpers, and watch the counters of the recording host for side effects. A call passes through
// several stages that can stop it: the tool's name, the declared keys, the argument values, the
// profile lock and the tool's own work. The tests fix which stage answers first, with what kind of
// error, and that a stopped call neither announces a mail change nor starts a sync.
class Dispatch : public test::ToolDb {};

Json empty_object_schema_for_test() { return Json::object(); }

// The tools whose bodies other parts of the engine have not delivered yet; each lands with its
// own test and leaves this list.
const std::set<std::string_view> kNotYetAvailable = {};

TEST_F(Dispatch, UnknownAndCaseChangedNamesAreRefusedAfterAskingForTheStore) {
  // Names match exactly: another case or a trailing space makes a different name. The row is built
  // by hand because the tool table has no such entries.
  for (std::string_view name : {"no_such_tool", "List_accounts", "list_accounts ", "SYNC_NOW"}) {
    const ToolDef row{name, "", &empty_object_schema_for_test, ToolLevel::Read, true};
    const int asked = host_.store_calls;
    auto r = tool_dispatch(host_, row, Json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind, ToolError::Kind::Refused);
    EXPECT_EQ(r.error().message, "Unknown tool: " + std::string(name));
    // The store is asked for once even though the name is then refused.
    EXPECT_EQ(host_.store_calls, asked + 1);
  }
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(Dispatch, ReadToolsNeverAnnounceAndSyncNowAnnouncesEachTime) {
  SyncState sync;
  // The host is given this test's own sync state, so the signal and the running count can be read
  // directly.
  host_.sync_state = &sync;
  basic_account();
  ok("list_accounts");
  ok("list_tickets");
  ok("get_stats");
  EXPECT_EQ(host_.mail_changed_calls, 0);
  for (int i = 1; i <= 2; ++i) {
    const Json r = ok("sync_now");
    EXPECT_EQ(json_compact(r), R"({"note":"Sync runs in the background; check get_stats.syncing.","started":true})");
    EXPECT_EQ(host_.start_sync_calls, i);
    EXPECT_EQ(host_.mail_changed_calls, i);
    // The start is requested from the host and signalled through the sync state; both must happen
    // on each call.
    EXPECT_TRUE(sync.now_signal.pending());
  }
  // get_stats reports a running sync.
  sync::active_runs_raise(sync);
  // The flag follows the count of active runs, so the raise above is paired with a lower before
  // the second reading.
  EXPECT_EQ(ok("get_stats").at("syncing"), true);
  sync::active_runs_lower(sync);
  EXPECT_EQ(ok("get_stats").at("syncing"), false);
  // An argument the tool does not take is refused, and nothing starts.
  EXPECT_EQ(failed("sync_now", Json{{"account_id", 1}}), R"(unknown argument "account_id"; this takes no arguments)");
  EXPECT_EQ(host_.start_sync_calls, 2);
}

TEST_F(Dispatch, EveryToolRefusesAKeyItsSchemaDoesNotDeclareAndNamesTheNearestOne) {
  basic_account();
  // The test walks the whole table, so a newly added tool is covered without a change here.
  for (const auto& row : tool_table()) {
    const Json properties = row.input_schema().at("properties");
    std::string expected;
    Json args = Json::object();
    if (properties.empty()) {
      // A tool without parameters has no key to suggest, so its message says that it takes none.
      args["limit"] = 1;
      expected = R"(unknown argument "limit"; this takes no arguments)";
    } else {
      // The longest declared key with one letter doubled is nearest to that key alone.
      std::string key;
      for (const auto& item : properties.items())
        if (item.key().size() > key.size()) key = item.key();
      // For example, "ticket_id" becomes "tticket_id". It is the only argument passed, so the key
      // check must come before any complaint about a missing required argument.
      args[key.substr(0, 1) + key] = 1;
      expected = "unknown argument \"" + key.substr(0, 1) + key + "\" (did you mean \"" + key + "\"?)";
    }
    auto r = tool_dispatch(host_, row, args);
    ASSERT_FALSE(r.ok()) << row.name;
    // A bad argument is Failed, whereas an unknown tool name is Refused.
    EXPECT_EQ(r.error().kind, ToolError::Kind::Failed) << row.name;
    EXPECT_EQ(r.error().message, expected) << row.name;
  }
  EXPECT_EQ(host_.mail_changed_calls, 0);
  EXPECT_EQ(host_.start_sync_calls, 0);
}

TEST_F(Dispatch, MisspeltKeysChangeNothingAndFilterNothing) {
  basic_account();
  const std::int64_t ticket = add_ticket("open", 3);
  add_message(ticket, 1, now() - 60, "<a@x>", "Faktura");
  add_message(std::nullopt, 1, now() - 120, "<b@x>", "Obiad");
  const struct {
    std::string_view tool;
    Json args;
    std::string_view message;
  } cases[] = {
      {"update_ticket", Json{{"ticket_id", ticket}, {"priorty", 1}},
       R"(unknown argument "priorty" (did you mean "priority"?))"},
      {"search_messages", Json{{"querry", "Faktura"}}, R"(unknown argument "querry" (did you mean "query"?))"},
      {"mark_messages", Json{{"message_ids", {1, 2}}, {"raed", true}},
       R"(unknown argument "raed" (did you mean "read"?))"},
  };
  // Each call is otherwise usable, so ignoring the misspelt key would let it run without the
  // change or filter that was asked for.
  for (const auto& c : cases) EXPECT_EQ(failed(c.tool, c.args), c.message) << c.tool;
  // The ticket was created with priority 3 and must still have it.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = " + std::to_string(ticket)), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE seen = 1"), 0);
  EXPECT_EQ(host_.mail_changed_calls, 0);
}

TEST_F(Dispatch, FailuresAnnounceNothing) {
  int wakes = 0;
  // The observer is global and this one refers to a local counter, so the previous one is kept and
  // put back before the test ends.
  auto previous = mail::server_jobs_wake_observer([&] { ++wakes; });
  basic_account();
  EXPECT_EQ(failed("list_notes", Json{{"ticket_id", 99}}), "no ticket with id 99");
  // The fixture's account comes without tickets, so even id 1 is unknown.
  EXPECT_EQ(failed("update_ticket", Json{{"ticket_id", 1}}), "no ticket with id 1");
  EXPECT_EQ(failed("mark_messages", Json{{"message_ids", {1}}}),
            "give read, flagged, add_categories and/or remove_categories");
  EXPECT_EQ(host_.mail_changed_calls, 0);
  EXPECT_EQ(wakes, 0);
  mail::server_jobs_wake_observer(std::move(previous));
}

TEST_F(Dispatch, ToolsWithoutABodyInThisBuildSaySo) {
  for (const auto& row : tool_table()) {
    const bool missing = kNotYetAvailable.contains(row.name);
    // The check works both ways: a tool on the list must be unavailable and a tool off it must be
    // available, so an outdated entry fails too.
    EXPECT_EQ(tool_available(row.name), !missing) << row.name;
    if (!missing) continue;
    auto r = tool_dispatch(host_, row, Json::object());
    ASSERT_FALSE(r.ok()) << row.name;
    EXPECT_EQ(r.error().kind, ToolError::Kind::Failed);
    EXPECT_EQ(r.error().message, "tool " + std::string(row.name) + " is not available in this build");
  }
}

TEST_F(Dispatch, LockedProfileFailsInTheUiLanguage) {
  // Taking the connection out of the store is what puts the profile in its locked state.
  store::store_take(store_);
  EXPECT_EQ(failed("list_accounts"), "profile is locked");
  i18n::set_ui_language(i18n::kPolish);
  EXPECT_EQ(failed("list_tickets"), "profil jest zablokowany");
  EXPECT_EQ(failed("get_stats"), "profil jest zablokowany");
  EXPECT_EQ(failed("list_notes", Json{{"ticket_id", 1}}), "profil jest zablokowany");
  // A bad argument read before the lock is reported first.
  EXPECT_EQ(failed("list_notes", Json{{"ticket_id", "1"}}), "ticket_id must be an integer");
  // sync_now takes no lock and still succeeds.
  ok("sync_now");
  // Of all the calls in this test only sync_now succeeded, hence one announcement.
  EXPECT_EQ(host_.mail_changed_calls, 1);
}

TEST_F(Dispatch, ResultsAreSortedAtEveryDepth) {
  generate(40);
  for (std::string_view name : {"list_accounts", "list_tickets", "get_stats", "list_snoozed_messages"}) {
    const Json r = ok(name, name == "list_tickets" ? Json{{"scope", "all"}, {"limit", 100}} : Json::object());
    // The compact text shows the order of keys, so sorting an already sorted result must leave it
    // unchanged.
    EXPECT_EQ(json_compact(r), json_compact(json_sorted_keys(r))) << name;
  }
}

}  // namespace
}  // namespace torvelle::mcp::tools
