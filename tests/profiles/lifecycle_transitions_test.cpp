// Profile open, lock and switch: one "profile-changed" per transition and none for the cases that
// change nothing, Store filled or empty as the state says, and what the reset takes away from the
// previous profile (its tasks, running flags, sync count, assistant, attachment cache, MCP server).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/tasks.h"
#include "lifecycle_fixture.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "services/caches.h"
#include "services/chat_state.h"
#include "services/mcp_state.h"
#include "services/sync_state.h"
#include "store/settings.h"
#include "store/store.h"

namespace torvelle::profiles {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecond = "p00000001";

class Lifecycle : public testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  std::vector<std::string> changed() const { return fx.sink.payloads(kProfileChanged); }
  static Json parsed(const std::string& s) { return Json::parse(s); }

  // A per-profile loop that only waits until it is aborted.
  static runtime::TaskHandle waiting_task() {
    return spawn_profile_task(
        [](std::stop_token stop) { runtime::clock().wait_until(runtime::Clock::Instant::max(), stop); });
  }

  test::LifecycleFixture fx;
};

TEST_F(Lifecycle, OpenLockUnlockAndSwitchEachAnnounceOnce) {
  struct Step {
    const char* what;
    std::function<Result<CurrentProfile>()> run;
    const char* active;
    bool locked;
  };
  App& app = fx.app;
  const Step steps[] = {
      {"unlock the locked start", [&] { return profile_unlock(app, std::nullopt); }, "default", false},
      {"lock", [&] { return profile_lock(app); }, "default", true},
      {"lock again", [&] { return profile_lock(app); }, "default", true},
      {"unlock", [&] { return profile_unlock(app, std::nullopt); }, "default", false},
      {"switch", [&] { return profile_switch(app, kSecond, std::nullopt); }, kSecond, false},
      {"lock the second", [&] { return profile_lock(app); }, kSecond, true},
      {"switch back from locked", [&] { return profile_switch(app, "default", std::nullopt); }, "default", false},
  };
  for (const auto& step : steps) {
    fx.sink.clear();
    auto current = step.run();
    ASSERT_TRUE(current.ok()) << step.what << ": " << current.error().text();
    EXPECT_EQ(current->profile.id, step.active) << step.what;
    EXPECT_EQ(current->locked, step.locked) << step.what;
    ASSERT_EQ(changed().size(), 1u) << step.what;
    EXPECT_EQ(parsed(changed()[0]), to_json(*current)) << step.what << ": the payload is the answer";
    EXPECT_EQ(fx.store_open(), !step.locked) << step.what;
    EXPECT_EQ(fx.app.profiles->locked.load(), step.locked) << step.what;
    EXPECT_EQ(fx.app.profiles->active_id(), step.active) << step.what;
  }
}

TEST_F(Lifecycle, OpeningTheProfileThatIsAlreadyOpenChangesNothing) {
  fx.protect("default");
  fx.auth.result = platform::SystemAuthResult::verified();
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  EXPECT_EQ(fx.auth.verify_calls, 1);
  auto task = waiting_task();
  fx.sink.clear();

  auto again = profile_switch(fx.app, "default", std::nullopt);
  ASSERT_TRUE(again.ok());
  auto unlock = profile_unlock(fx.app, std::nullopt);
  ASSERT_TRUE(unlock.ok());
  EXPECT_FALSE(unlock->locked);
  EXPECT_EQ(fx.auth.verify_calls, 1) << "no second authentication";
  EXPECT_TRUE(fx.sink.events().empty()) << "no reset, no event";
  EXPECT_FALSE(task.is_finished());
}

TEST_F(Lifecycle, FailedLookupOrAuthenticationLeavesEverythingAsItWas) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  auto task = waiting_task();
  fx.protect(kSecond);
  fx.auth.result = platform::SystemAuthResult::failed("cancelled");
  fx.sink.clear();

  auto refused = profile_switch(fx.app, kSecond, std::nullopt);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "identity not confirmed: cancelled");
  auto missing = profile_switch(fx.app, "p0000000f", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "no such profile");

  EXPECT_TRUE(fx.sink.events().empty());
  EXPECT_EQ(fx.app.profiles->active_id(), "default");
  EXPECT_TRUE(fx.store_open());
  EXPECT_FALSE(task.is_finished()) << "the open profile's tasks keep running";
}

TEST_F(Lifecycle, AnUnprotectedProfileUnlocksWithoutAnyQuestion) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  ASSERT_TRUE(profile_lock(fx.app).ok());
  fx.auth.result = platform::SystemAuthResult::failed("must not be asked");
  auto current = profile_unlock(fx.app, std::nullopt);
  ASSERT_TRUE(current.ok()) << current.error().text();
  EXPECT_EQ(fx.auth.verify_calls, 0);
}

TEST_F(Lifecycle, ASwitchTakesThePreviousProfilesServicesAway) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  auto a1 = waiting_task();
  auto a2 = waiting_task();
  ASSERT_TRUE(running_flag_claim(Worker::AiQueueWorker));
  ASSERT_TRUE(running_flag_claim(Worker::BillReader));
  fx.app.sync->active_runs = 3;
  fx.app.chat->conversation.entries = 4;
  const auto cache = fx.dir / "attachments-cache";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "a.pdf") << "x";
  const auto generation = services::cache_generation();
  fx.sink.clear();

  ASSERT_TRUE(profile_switch(fx.app, kSecond, std::nullopt).ok());

  EXPECT_TRUE(test::ends_within(a1));
  EXPECT_TRUE(test::ends_within(a2));
  EXPECT_FALSE(running_flag_set(Worker::AiQueueWorker));
  EXPECT_FALSE(running_flag_set(Worker::BillReader));
  EXPECT_EQ(fx.app.sync->active_runs.load(), 0u);
  EXPECT_TRUE(fx.app.chat->conversation.empty());
  EXPECT_TRUE(fx.app.chat->stop.load());
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_GT(services::cache_generation(), generation);

  std::vector<std::string> names;
  for (const auto& e : fx.sink.events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"mcp-changed", "assistant-changed", "profile-changed"}));
  EXPECT_EQ(fx.sink.payloads("assistant-changed")[0],
            R"({"entries":[],"pending":[],"busy":false,"steps":0,"maxSteps":12})");
  EXPECT_EQ(fx.sink.payloads("mcp-changed")[0], "null");
}

TEST_F(Lifecycle, ALockKeepsTheMcpServerAndStopsTheTasks) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  std::atomic<bool> shut{false};
  {
    std::lock_guard lock(fx.app.mcp->server_mutex);
    fx.app.mcp->server = McpServerHandle{[&] { shut = true; }, {}};
  }
  auto task = waiting_task();
  fx.sink.clear();
  ASSERT_TRUE(profile_lock(fx.app).ok());
  EXPECT_TRUE(test::ends_within(task));
  EXPECT_FALSE(shut.load());
  EXPECT_TRUE(fx.app.mcp->server.has_value());
  EXPECT_TRUE(fx.sink.payloads("mcp-changed").empty());
  EXPECT_FALSE(fx.store_open());
}

TEST_F(Lifecycle, OpeningStopsTheMcpServerAndAbortsOneThatDoesNotEndWithinTwoSeconds) {
  runtime::FakeClock fake;
  runtime::ScopedClock scoped(fake);
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());

  std::atomic<bool> shut{false};
  // A server that ignores its shutdown signal and only ends when aborted.
  runtime::TaskHandle server =
      runtime::spawn([](std::stop_token stop) { runtime::clock().wait_until(runtime::Clock::Instant::max(), stop); });
  {
    std::lock_guard lock(fx.app.mcp->server_mutex);
    fx.app.mcp->server = McpServerHandle{[&] { shut = true; }, server};
  }
  {
    std::lock_guard lock(fx.app.mcp->token_mutex);
    fx.app.mcp->token = "old-token";
  }
  fx.app.mcp->status.running = true;

  std::atomic<bool> switched{false};
  std::thread opener([&] { switched = profile_switch(fx.app, kSecond, std::nullopt).ok(); });
  // The sync scheduler's, the server-job task's and the outbox worker's sleeps, the server's wait
  // and the stop's two-second wait.
  ASSERT_TRUE(fake.wait_for_waiters(5));
  EXPECT_TRUE(shut.load());
  EXPECT_FALSE(server.is_finished());
  fake.advance(1999ms);
  EXPECT_FALSE(server.is_finished()) << "still within its two seconds";
  fake.advance(1ms);
  opener.join();
  EXPECT_TRUE(switched.load());
  EXPECT_TRUE(test::ends_within(server)) << "aborted after two seconds";
  EXPECT_FALSE(fx.app.mcp->server.has_value());
  EXPECT_FALSE(fx.app.mcp->status.running);

  // The second profile's tasks (the sync scheduler, the server-job task) sleep on this fake clock: stop them and let
  // them leave it before it goes.
  ASSERT_TRUE(lock_active_profile(fx.app).ok());
  for (int i = 0; i < 10000 && fake.waiters() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(fake.waiters(), 0u);
}

TEST_F(Lifecycle, ASwitchWhoseDatabaseCannotOpenLeavesThePreviousProfileActiveAndLocked) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  // A folder where the second profile's database file belongs.
  std::filesystem::create_directories(fx.dir / "profiles" / kSecond / "quillmar.db");
  fx.sink.clear();

  auto failed = profile_switch(fx.app, kSecond, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
  ASSERT_EQ(changed().size(), 1u);
  auto payload = parsed(changed()[0]);
  EXPECT_EQ(payload["profile"]["id"], "default");
  EXPECT_EQ(payload["locked"], true);
  EXPECT_FALSE(fx.store_open());
  auto locked = store::store_lock(*fx.app.store);
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().text(), "profile is locked");
}

// A spawned command reads under the Store lock, lets go of it for server work and takes it again
// to write its result. Any transition in between must refuse it, or profile A's result (with A's
// row ids) would land in whatever database is open now.
TEST_F(Lifecycle, ACommandThatLetGoOfTheStoreNeverWritesAfterATransition) {
  struct Case {
    const char* what;
    std::function<void()> transition;
  };
  App& app = fx.app;
  const Case cases[] = {
      {"switch to another profile", [&] { ASSERT_TRUE(profile_switch(app, kSecond, std::nullopt).ok()); }},
      {"lock", [&] { ASSERT_TRUE(profile_lock(app).ok()); }},
      {"lock and unlock of the same profile",
       [&] {
         ASSERT_TRUE(profile_lock(app).ok());
         ASSERT_TRUE(profile_unlock(app, std::nullopt).ok());
       }},
      {"there and back again",
       [&] {
         ASSERT_TRUE(profile_switch(app, kSecond, std::nullopt).ok());
         ASSERT_TRUE(profile_switch(app, "default", std::nullopt).ok());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(profile_switch(app, "default", std::nullopt).ok());
    std::uint64_t generation = 0;
    {
      auto g = store::store_lock(*app.store);
      ASSERT_TRUE(g.ok());
      generation = g->generation();
    }
    c.transition();

    // The command's second half: write the result only when the Store is still the one it read.
    auto again = store::store_relock(*app.store, generation);
    if (again.ok()) {
      ASSERT_TRUE(store::settings_set(again->conn(), "test.result", "from default").ok());
    }
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "profile is locked");
    for (const char* id : {"default", kSecond}) {
      auto path = *profile_db_path(*app.profiles, id);
      if (!std::filesystem::exists(path)) continue;
      auto db = store::Connection::open(path, /*create=*/false);
      ASSERT_TRUE(db.ok()) << id;
      auto result = store::settings_get(*db, "test.result");
      ASSERT_TRUE(result.ok()) << id;
      EXPECT_FALSE(result->has_value()) << id;
    }
  }
}

TEST_F(Lifecycle, AWorkerStartedByAnAbortedTaskDoesNotOutliveItsProfile) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  std::stop_source aborted;
  aborted.request_stop();
  auto child = spawn_profile_task([](std::stop_token) {}, aborted.get_token());
  EXPECT_FALSE(child.valid()) << "a loop being aborted starts nothing for the next profile";
}

}  // namespace
}  // namespace torvelle::profiles
