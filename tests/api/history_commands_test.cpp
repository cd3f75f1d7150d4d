// The history estimate and the body loader's status on a small profile: what is left per folder
// (never negative, skipped when done, off or missing, counted twice when listed twice), the
// bodies that still fit under the limit (only for full folders), and the paused setting read
// exactly.
#include "api/history_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

class HistoryCommands : public test::ApiDb {
 protected:
  HistoryCommands() {
    exec("UPDATE folders SET mode = 'full', status_messages = 10 WHERE id = 1;"
         "UPDATE folders SET mode = 'headers', status_messages = 7 WHERE id = 2;"
         "UPDATE folders SET mode = 'off', status_messages = 50 WHERE id = 3;"
         "UPDATE folders SET mode = 'full', status_messages = 50, history_done = 1 WHERE id = 4;"
         "INSERT INTO folders (id, account_id, path, name, mode, status_messages) VALUES (5, 1, 'Small', 'Small', "
         "'headers', 1)");
    for (int i = 0; i < 4; ++i) add_message(std::nullopt, kInbox, 100 + i);
    for (int i = 0; i < 3; ++i) add_message(std::nullopt, 5, 100 + i);
  }
  Json estimate(std::vector<std::int64_t> ids) {
    unlock();
    auto r = history_estimate(store_, std::move(ids));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : Json();
  }
};

TEST_F(HistoryCommands, EstimateTable) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    const char* want;
  };
  // Nothing stored with a body: the average body is 30,720 bytes and the budget 90 % of 1 GiB.
  const std::vector<Case> cases = {
      {"nothing asked", {}, R"({"remaining":0,"bodiesFit":0,"folders":0})"},
      {"full inbox", {1}, R"({"remaining":6,"bodiesFit":6,"folders":1})"},
      {"headers only: no bodies fit", {2}, R"({"remaining":7,"bodiesFit":0,"folders":1})"},
      {"off and done are skipped, a missing id too", {3, 4, 99}, R"({"remaining":0,"bodiesFit":0,"folders":0})"},
      {"more stored than the server counts", {5}, R"({"remaining":0,"bodiesFit":0,"folders":1})"},
      {"listed twice, counted twice", {1, 1, 2}, R"({"remaining":19,"bodiesFit":19,"folders":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate(c.ids).dump(), c.want) << c.name;

  exec("INSERT INTO settings (key, value) VALUES ('storage.body_limit', '52428800')");
  exec("UPDATE messages SET has_body = 1, body_size = 52428800 WHERE id = 1");
  EXPECT_EQ(estimate({1}).dump(), R"({"remaining":6,"bodiesFit":0,"folders":1})") << "over 90 % of the limit";
}

TEST_F(HistoryCommands, BodiesStatusReadsThePauseExactly) {
  exec("UPDATE messages SET body_pending = 1, has_body = 0 WHERE folder_id = 1;"
       "UPDATE messages SET body_pending = 1 WHERE folder_id = 5");  // a headers folder: not counted
  App app;
  struct Case {
    std::optional<const char*> setting;
    bool paused;
  };
  for (const Case c : {Case{std::nullopt, false}, Case{"1", true}, Case{"true", false}, Case{"0", false}}) {
    if (c.setting) {
      exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('history.bodies_paused', '") + *c.setting +
           "')");
    }
    unlock();
    auto r = bodies_status(store_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), std::string(R"({"paused":)") + (c.paused ? "true" : "false") + R"(,"pending":4})")
        << (c.setting ? *c.setting : "none");
  }
}

}  // namespace
}  // namespace torvelle::api
