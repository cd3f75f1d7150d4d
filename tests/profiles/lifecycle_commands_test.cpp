// The profile commands through the dispatcher: their arguments as the front end sends them,
// and their answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../lib/dispatch_fixture.h"
#include "i18n/i18n.h"
#include "lib/dispatch.h"
#include "lifecycle_fixture.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"

namespace torvelle::profiles {
namespace {

// Runs commands by name with JSON text against the lifecycle fixture. English is set for the
// messages compared here, and Polish is put back for tests that run later in the same process.
class ProfileCommandCalls : public testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  // Sends one command and blocks until the box has its answer. A command that is not taken and one
  // that is never answered fail separately, and the latter yields an empty Answer so that the
  // caller can go on.
  test::Answer call(const std::string& name, const std::string& args) {
    test::AnswerBox box;
    EXPECT_TRUE(dispatch_call(fx.app, box.call(name, args))) << name;
    auto answer = box.wait();
    EXPECT_TRUE(answer) << name << " was not answered";
    return answer.value_or(test::Answer{});
  }
  // An error answer is a JSON string, so parsing takes off the quotes and escapes before the text
  // is compared.
  static std::string message(const test::Answer& a) { return Json::parse(a.json).get<std::string>(); }

  test::LifecycleFixture fx;
};

TEST_F(ProfileCommandCalls, ArgumentsAreReadBeforeAnythingChanges) {
  struct Case {
    const char* name;
    const char* args;
    const char* message_start;
  };
  // Two kinds of refusal: a required key that is missing, and a key whose value does not fit, such
  // as a number for the id or -1 for the lock period.
  const Case cases[] = {
      {"profile_switch", "{}", "command profile_switch missing required key id"},
      {"profile_switch", R"({"id": 7})", "invalid argument id for command profile_switch: "},
      {"profile_switch", R"({"id": "p00000001", "auth": 5})", "invalid argument auth for command profile_switch: "},
      {"profile_unlock", R"({"auth": {"password": 1}})", "invalid argument auth for command profile_unlock: "},
      {"profile_create", "{}", "command profile_create missing required key input"},
      {"profile_create", R"({"input": []})", "invalid argument input for command profile_create: "},
      {"profile_update", R"({"id": "default", "patch": {"autoLockMinutes": -1}})",
       "invalid argument patch for command profile_update: "},
      {"profile_delete", R"({"id": "p00000001"})", "command profile_delete missing required key confirmName"},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name << " " << c.args;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The detail after the colon is left open.
    EXPECT_EQ(message(a).rfind(c.message_start, 0), 0u) << c.name << " " << c.args << ": " << message(a);
  }
  // Checked after all the rows: no event, the same active profile and still two profiles, so no
  // refused command had begun its work.
  EXPECT_TRUE(fx.sink.events().empty());
  EXPECT_EQ(fx.app.profiles->active_id(), "default");
  EXPECT_EQ(fx.app.profiles->snapshot().profiles.size(), 2u);
}

TEST_F(ProfileCommandCalls, SwitchLockAndUnlockAnswerTheCurrentProfile) {
  auto a = call("profile_switch", R"({"id": "p00000001", "auth": null})");
  ASSERT_TRUE(a.ok) << a.json;
  Json current = Json::parse(a.json);
  EXPECT_EQ(current["profile"]["id"], "p00000001");
  EXPECT_EQ(current["locked"], false);
  // The sink keeps payloads as dumped text, so the parsed answer is dumped again to compare like
  // with like.
  EXPECT_EQ(fx.sink.payloads(kProfileChanged), std::vector<std::string>{current.dump()});

  a = call("profile_lock", "{}");
  EXPECT_EQ(Json::parse(a.json)["locked"], true);
  a = call("profile_unlock", R"({"auth": {"password": null}})");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(Json::parse(a.json)["locked"], false);
  // The sink is not cleared in between: switch, lock and unlock announce once each, 1 + 1 + 1 = 3.
  EXPECT_EQ(fx.sink.payloads(kProfileChanged).size(), 3u);

  a = call("profile_list", "");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(Json::parse(a.json).size(), 2u);
}

TEST_F(ProfileCommandCalls, TouchAnswersNullAndMovesTheLastActivity) {
  // Five seconds into 1970, so whatever the current clock reads is later.
  fx.app.profiles->last_activity = 5;
  auto a = call("profile_touch", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, "null");
  EXPECT_GT(fx.app.profiles->last_activity.load(), 5);
}

}  // namespace
}  // namespace torvelle::profiles
