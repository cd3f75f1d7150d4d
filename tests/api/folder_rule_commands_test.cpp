// The folder and rule commands around their storage: which calls wake the scheduler and announce
// "mail-changed", which fail and then do neither, and what the rule commands answer.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "api/folder_commands.h"
#include "api/rule_commands.h"
#include "app/wiring.h"
#include "lib/app.h"
#include "lib/events.h"
#include "support/api_fixture.h"
#include "sync/sync_state.h"

namespace torvelle::api {
namespace {

// Calls the folder and rule commands directly and watches three things: the returned status or
// JSON, the names of the events sent, and whether the scheduler's signal is pending. The fixture
// wires an App, puts this sink in place of the real one and gives folders 1 and 2 a known watched
// state. The sink is registered by address, so it has to be taken out again before the fixture's
// members are destroyed.
class FolderRuleEvents : public EventSink {
 public:
  void emit(std::string_view event, const Json&) override { names.emplace_back(event); }
  void emit_to(std::string_view, std::string_view event, const Json&) override { names.emplace_back(event); }
  // Owned copies, since the views passed to emit need not outlive the call.
  std::vector<std::string> names;
};

class FolderRuleCommands : public test::ApiDb {
 protected:
  FolderRuleCommands() {
    app::app_wire(app_);
    set_event_sink(&events_);
    // Folder 1 is fully watched. Folder 2 starts with its history marked as done, so that the
    // table below can show unwatching resets that as well.
    exec("UPDATE folders SET mode = 'full', watch = 1, explicit = 1 WHERE id = 1;"
         "UPDATE folders SET mode = 'headers', watch = 1, explicit = 1, history_done = 1 WHERE id = 2");
  }
  // The body of a destructor runs before the members go, so the sink is unregistered while events_
  // still exists.
  ~FolderRuleCommands() override { set_event_sink(nullptr); }
  FolderRuleEvents events_;
  App app_;
};

TEST_F(FolderRuleCommands, FolderCommandsWakeAndAnnounceOnlyWhenTheyShould) {
  struct Case {
    const char* name;
    std::function<Status(SyncState&)> run;
    // Searched for as a part of the message, not compared as a whole.
    const char* error;  // empty: succeeds
    bool wakes;
  };
  // Reads the patch before the command runs. "Full" gets through this reader, so its refusal below
  // comes from folder_configure.
  auto patch = [](const char* json) { return folder_patch_from_json(Json::parse(json)).value(); };
  // The rows share one database and run in order, and the checks after the loop read what they
  // leave behind. Watching an already watched folder is announced but does not wake the scheduler,
  // whereas an empty patch does wake it.
  const std::vector<Case> cases = {
      {"watch an unwatched folder", [&](SyncState& s) { return folder_set(app_, store_, s, 3, true, false); }, "",
       true},
      {"watch a watched folder", [&](SyncState& s) { return folder_set(app_, store_, s, 1, true, true); }, "", false},
      {"unwatch a headers folder", [&](SyncState& s) { return folder_set(app_, store_, s, 2, false, false); }, "",
       false},
      {"set a missing folder", [&](SyncState& s) { return folder_set(app_, store_, s, 99, true, false); }, "database",
       false},
      {"configure with an empty patch", [&](SyncState& s) { return folder_configure(app_, store_, s, 1, patch("{}")); },
       "", true},
      {"configure a mode with a capital", [&](SyncState& s) {
         return folder_configure(app_, store_, s, 1, patch(R"({"mode": "Full"})"));
       },
       "unknown folder mode: Full", false},
      {"configure a missing folder", [&](SyncState& s) {
         return folder_configure(app_, store_, s, 99, patch(R"({"analyze": true})"));
       },
       "no such folder", false},
  };
  for (const auto& c : cases) {
    // A new state for each row, or a signal left pending by one row would count for the next.
    SyncState sync;
    events_.names.clear();
    unlock();
    Status st = c.run(sync);
    if (*c.error) {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_NE(error_display(st.error()).find(c.error), std::string::npos) << c.name << ": "
                                                                           << error_display(st.error());
      EXPECT_TRUE(events_.names.empty()) << c.name;
    } else {
      ASSERT_TRUE(st.ok()) << c.name << " " << error_debug(st.error());
      EXPECT_EQ(events_.names, std::vector<std::string>{"mail-changed"}) << c.name;
    }
    // Checked after failures too: a refused command must leave the scheduler asleep.
    EXPECT_EQ(sync.now_signal.pending(), c.wakes) << c.name;
  }
  // Folder 2 went from "headers 1 1" to "off 0 0": unwatching drops the mode and the finished
  // history along with the watch mark.
  EXPECT_EQ(text("SELECT mode || ' ' || watch || ' ' || history_done FROM folders WHERE id = 2"), "off 0 0");
  EXPECT_EQ(text("SELECT mode || ' ' || watch FROM folders WHERE id = 3"), "full 1");
}

TEST_F(FolderRuleCommands, RuleCommandsAnswer) {
  unlock();
  auto mail = [](const char* json) { return RuleMailArg{rule_mail_from_json(Json::parse(json)).value()}; };
  // The pattern is trimmed and put in lower case before it is stored, and a priority of 9 comes
  // back as 5.
  auto added = rule_add(store_, 1, "from", "  Jan@Klient.Example ", 9, RuleOptionsArg{}, mail(R"({"setFlag": true})"));
  ASSERT_TRUE(added.ok()) << error_debug(added.error());
  EXPECT_EQ((*added)["pattern"], "jan@klient.example");
  EXPECT_EQ((*added)["priority"], 5) << "clamped, not refused";
  const std::int64_t id = (*added)["id"];

  // A "list" rule takes no pattern, so the given text is dropped and stored as empty.
  auto list_rule = rule_add(store_, 1, "list", "ignored", std::nullopt, RuleOptionsArg{}, mail(R"({"setLabel": 2})"));
  ASSERT_TRUE(list_rule.ok());
  EXPECT_EQ((*list_rule)["pattern"], "");

  // Source folders only say where a rule applies. With no priority and no mail action there is no
  // effect, and the rule is refused.
  auto no_effect = rule_add(store_, 1, "subject", "x", std::nullopt,
                            RuleOptionsArg{mail::rule_targets_from_json(Json::parse(R"({"sourceFolderIds": [1]})")).value()},
                            RuleMailArg{});
  ASSERT_FALSE(no_effect.ok());
  EXPECT_NE(error_display(no_effect.error()).find("a rule must set a priority"), std::string::npos);

  auto cleared = rule_update(store_, id, rule_patch_from_json(Json::parse(R"({"priority": null})")).value());
  ASSERT_TRUE(cleared.ok()) << error_debug(cleared.error());
  EXPECT_TRUE((*cleared)["priority"].is_null());
  // The patch did not mention the flag, so it stays as it was added; only the null priority was
  // cleared.
  EXPECT_EQ((*cleared)["setFlag"], true);

  auto listed = rules_list(store_, 1);
  ASSERT_TRUE(listed.ok());
  // The refused rule above left no row, so two remain, the first one added at the front.
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["id"], id);
  // An account without rules gives an empty list, not an error.
  EXPECT_EQ(rules_list(store_, 42)->size(), 0u);

  EXPECT_TRUE(rule_remove(store_, id).ok());
  EXPECT_TRUE(rule_remove(store_, id).ok()) << "a missing rule is removed without complaint";
  // Forgets earlier events, so that the last check speaks only for rule_apply_now.
  events_.names.clear();
  auto run = rule_apply_now(app_, store_, id);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(error_display(run.error()), "no such rule");
  EXPECT_TRUE(events_.names.empty());
}

}  // namespace
}  // namespace torvelle::api
