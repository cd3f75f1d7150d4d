// Profile open, lock and switch: one "profile-changed" per transition and none for the cases that
// change nothing, Store filled or empty as the state says, where the application's hook lists
// run, and what the reset takes away from the previous profile (its tasks, running flags, sync
// count, assistant, attachment cache, MCP server, which a lock stops too).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/chat/state.h"
#include "attachments/cache_generation.h"
#include "i18n/i18n.h"
#include "lib/hooks.h"
#include "lib/tasks.h"
#include "lifecycle_fixture.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/mcp_state.h"
#include "mcp/server/token.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/mcp_peer.h"
#include "sync/sync_state.h"

namespace torvelle::profiles {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecond = "p00000001";

// Each test starts with "default" active but locked and no database open, which is why most of
// them unlock first. Polish is put back at the end for tests that follow in the same process.
class Lifecycle : public testing::Test {
 protected:
  void SetUp() override { i18n::set_ui_language(i18n::kEnglish); }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  std::vector<std::string> changed() const { return fx.sink.payloads(kProfileChanged); }
  static Json parsed(const std::string& s) { return Json::parse(s); }

  // A per-profile loop that only waits until it is aborted.
  static runtime::TaskHandle waiting_task() {
    // The deadline is the latest instant the clock can express, so in practice only the stop token
    // ends the wait. A finished handle therefore shows that the profile's tasks were aborted, and
    // an unfinished one that they were left alone.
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
  // The steps form a chain, each starting from the state the one before it left. Locking a locked
  // profile is still answered and announced once, and a switch works from a locked profile as well
  // as from an open one.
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
    // Cleared before each step, so the count of one below belongs to that step alone.
    fx.sink.clear();
    auto current = step.run();
    ASSERT_TRUE(current.ok()) << step.what << ": " << current.error().text();
    EXPECT_EQ(current->profile.id, step.active) << step.what;
    EXPECT_EQ(current->locked, step.locked) << step.what;
    ASSERT_EQ(changed().size(), 1u) << step.what;
    // Compared as JSON values, not as text, so the order of keys does not matter here.
    EXPECT_EQ(parsed(changed()[0]), to_json(*current)) << step.what << ": the payload is the answer";
    EXPECT_EQ(fx.store_open(), !step.locked) << step.what;
    EXPECT_EQ(fx.app.profiles->locked.load(), step.locked) << step.what;
    EXPECT_EQ(fx.app.profiles->active_id(), step.active) << step.what;
  }
}

// Where each transition runs the application's three lists: the reset while the previous
// profile's database is still open (undo-delayed mail is sent from it), the opened list once the
// new one is open, the changed list after the one announcement; a failed open resets and
// announces the locked state but starts nothing.
TEST_F(Lifecycle, EachTransitionRunsItsHookListsAroundTheAnnouncement) {
  // An entry reads: list, Store state, announcements so far. For example "changed open 1" is the
  // changed list running with a database open after one "profile-changed".
  std::vector<std::string> log;
  auto recorder = [&](const char* list) {
    return HookList{{list, [this, &log, list](App&) {
                       log.push_back(std::string(list) + (fx.store_open() ? " open " : " closed ") +
                                     std::to_string(changed().size()));
                     }}};
  };
  // Assigning the lists replaces whatever the wiring put there, so only the recorders run in this
  // test.
  fx.app.profile_reset = recorder("reset");
  fx.app.profile_opened = recorder("opened");
  fx.app.profile_changed = recorder("changed");
  using Log = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<Result<CurrentProfile>()> run;
    Log expected;
  };
  App& app = fx.app;
  // The order of rows matters. The first reset sees a closed Store because nothing was open yet.
  // The failed switch resets while "default" is open and ends closed, so the lock after it finds a
  // locked profile and runs only the changed list. The unlock then brings "default" back, and the
  // last lock has an open database to reset again.
  const Step steps[] = {
      {"unlock the locked start", [&] { return profile_unlock(app, std::nullopt); },
       {"reset closed 0", "opened open 0", "changed open 1"}},
      {"switch to the profile already open", [&] { return profile_switch(app, "default", std::nullopt); }, {}},
      {"switch to a database that cannot open",
       [&] {
         // A folder where the second profile's database file belongs.
         std::filesystem::create_directories(fx.dir / "profiles" / kSecond / "quillmar.db");
         // The profile itself exists and needs no authentication, so the switch gets as far as
         // opening the database and fails there, after the reset.
         return profile_switch(app, kSecond, std::nullopt);
       },
       {"reset open 0", "changed closed 1"}},
      {"lock the locked profile", [&] { return profile_lock(app); }, {"changed closed 1"}},
      {"unlock", [&] { return profile_unlock(app, std::nullopt); },
       {"reset closed 0", "opened open 0", "changed open 1"}},
      {"lock", [&] { return profile_lock(app); }, {"reset open 0", "changed closed 1"}},
  };
  for (const auto& step : steps) {
    fx.sink.clear();
    log.clear();
    (void)step.run();
    // The result of the run is dropped because one step is meant to fail; only the log is judged.
    EXPECT_EQ(log, step.expected) << step.what;
  }
}

TEST_F(Lifecycle, OpeningTheProfileThatIsAlreadyOpenChangesNothing) {
  // Protected, with a verifier that would agree: a needless second authentication would succeed
  // unnoticed if the calls were not counted.
  fx.protect("default");
  fx.auth.result = platform::SystemAuthResult::verified();
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  EXPECT_EQ(fx.auth.verify_calls, 1);
  auto task = waiting_task();
  fx.sink.clear();

  // Both ways to ask for the open profile are tried, a switch to itself and an unlock. The waiting
  // task would end if either of them ran the reset.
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
  // Opening a profile spawns an MCP restart that emits an event when it ends. Joining it before
  // the sink is cleared keeps that late event out of the list expected to be empty below.
  fx.mcp_restart_join();
  auto task = waiting_task();
  fx.protect(kSecond);
  fx.auth.result = platform::SystemAuthResult::failed("cancelled");
  fx.sink.clear();

  // Lookup and authentication have to come before the reset. In the other order a cancelled prompt
  // would already have cost the user the open profile and its running tasks.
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
  // The verifier would refuse, so an unlock that succeeds with 0 calls shows that it was not
  // consulted.
  fx.auth.result = platform::SystemAuthResult::failed("must not be asked");
  auto current = profile_unlock(fx.app, std::nullopt);
  ASSERT_TRUE(current.ok()) << current.error().text();
  EXPECT_EQ(fx.auth.verify_calls, 0);
}

TEST_F(Lifecycle, ASwitchTakesThePreviousProfilesServicesAway) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  fx.mcp_restart_join();
  auto a1 = waiting_task();
  auto a2 = waiting_task();
  // No worker runs behind these two claims and no sync run behind the count of 3 below. Nothing
  // else would release them, so finding them cleared after the switch is the work of the reset.
  ASSERT_TRUE(running_flag_claim(Worker::AiQueueWorker));
  ASSERT_TRUE(running_flag_claim(Worker::BillReader));
  fx.app.sync->active_runs = 3;
  fx.app.chat->conversation.last_entry_id = 4;
  fx.app.chat->conversation.entries.resize(4);
  const auto cache = fx.dir / "attachments-cache";
  std::filesystem::create_directories(cache);
  std::ofstream(cache / "a.pdf") << "x";
  // Read after the cache folder is filled and before the switch. Only growth is checked later, not
  // by how much.
  const auto generation = attachments::cache_generation();
  fx.sink.clear();

  ASSERT_TRUE(profile_switch(fx.app, kSecond, std::nullopt).ok());
  // The new profile's own restart has to end before the events are listed, or an announcement from
  // it could arrive after the comparison.
  fx.mcp_restart_join();

  // Polled in real time: the tasks have to end, but not necessarily before the switch returns.
  EXPECT_TRUE(test::ends_within(a1));
  EXPECT_TRUE(test::ends_within(a2));
  EXPECT_FALSE(running_flag_set(Worker::AiQueueWorker));
  EXPECT_FALSE(running_flag_set(Worker::BillReader));
  EXPECT_EQ(fx.app.sync->active_runs.load(), 0u);
  EXPECT_TRUE(fx.app.chat->conversation.entries.empty());
  EXPECT_EQ(fx.app.chat->conversation.last_entry_id, 0u);
  // Emptying the conversation is not enough: the stop request tells work still running for the old
  // conversation to give up.
  EXPECT_TRUE(fx.app.chat->stop.stop_requested());
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_GT(attachments::cache_generation(), generation);

  // The order of names is checked too: "profile-changed" comes last, so whoever reacts to it finds
  // the server and the assistant already reset.
  std::vector<std::string> names;
  for (const auto& e : fx.sink.events()) names.push_back(e.name);
  // The shutdown's announcement; the restart leaves the stopped server stopped and says nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"mcp-changed", "assistant-changed", "profile-changed"}));
  // Compared as text, so the order of keys and the step limit are part of the check.
  EXPECT_EQ(fx.sink.payloads("assistant-changed")[0],
            R"({"entries":[],"pending":[],"busy":false,"steps":0,"maxSteps":12})");
  EXPECT_EQ(fx.sink.payloads("mcp-changed")[0], "null");
}

// The profile's MCP server on a free port with the server switched on.
void mcp_enable(App& app, std::uint16_t port) {
  // The settings go into the database that is open now, so a profile must be unlocked, and a
  // second profile needs its own call. A failed ASSERT leaves only this helper, not the test that
  // called it.
  auto guard = store::store_lock(*app.store);
  ASSERT_TRUE(guard.ok());
  ASSERT_TRUE(store::settings_set(guard->conn(), "mcp.enabled", "1").ok());
  ASSERT_TRUE(store::settings_set(guard->conn(), "mcp.port", std::to_string(port)).ok());
}

TEST_F(Lifecycle, ALockStopsTheMcpServerWithinTwoSecondsThoughARequestIsHalfSent) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  fx.mcp_restart_join();
  const std::uint16_t port = test::free_port();
  mcp_enable(fx.app, port);
  const McpStatus started = mcp::server::mcp_server_start(fx.app);
  ASSERT_TRUE(started.running) << started.last_error.value_or("");
  const std::string token = mcp::server::mcp_token_get(*fx.app.mcp).value();

  // The header promises 200 bytes of body but only the 11 of {"jsonrpc": are sent, so the server
  // is left waiting for the rest. A shutdown that waited for open requests to complete would hang
  // on this one.
  test::RawClient half(port);
  half.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: 200\r\n\r\n{\"jsonrpc\":");
  auto task = waiting_task();
  fx.sink.clear();
  // Measured on the real steady clock around the lock alone, since the user waits for exactly this
  // call.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(profile_lock(fx.app).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_TRUE(test::ends_within(task));
  EXPECT_FALSE(fx.app.mcp->server.has_value());
  // The status has to equal a default-constructed one, so neither the port nor an error of the
  // stopped server may linger in it.
  EXPECT_EQ(mcp::server::mcp_status_snapshot(*fx.app.mcp), McpStatus{});
  EXPECT_EQ(fx.sink.payloads("mcp-changed"), std::vector<std::string>{"null"});
  // The client never closes its side, so the end of the connection has to come from the server.
  EXPECT_TRUE(half.closed_within(2s));
  EXPECT_FALSE(test::RawClient::connects(port)) << "nothing listens after the lock";
  EXPECT_FALSE(fx.store_open());
}

TEST_F(Lifecycle, SwitchingServesTheOtherProfileWithItsOwnToken) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  fx.mcp_restart_join();
  const std::uint16_t port = test::free_port();
  mcp_enable(fx.app, port);
  ASSERT_TRUE(mcp::server::mcp_server_start(fx.app).running);
  const std::string first = mcp::server::mcp_token_get(*fx.app.mcp).value();

  ASSERT_TRUE(profile_switch(fx.app, kSecond, std::nullopt).ok());
  {
    std::lock_guard lock(fx.app.mcp->restart_mutex);
    fx.app.mcp->restart.join();
  }
  EXPECT_FALSE(fx.app.mcp->server.has_value()) << "the second profile has the server switched off";
  EXPECT_FALSE(test::RawClient::connects(port));

  // The first call wrote only to the database of "default". The same port is used again, so a
  // client that still holds the old token reaches the new profile's server.
  mcp_enable(fx.app, port);
  const McpStatus second = mcp::server::mcp_server_start(fx.app);
  ASSERT_TRUE(second.running) << second.last_error.value_or("");
  const std::string other = mcp::server::mcp_token_get(*fx.app.mcp).value();
  EXPECT_NE(other, first);
  EXPECT_EQ(other.size(), 43u);
  // The same ping is sent twice and only the token differs, so the 401 is due to the token and not
  // to the request.
  EXPECT_EQ(test::mcp_post(port, first, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 401);
  EXPECT_EQ(test::mcp_post(port, other, R"({"jsonrpc":"2.0","id":1,"method":"ping"})").status, 200);
  // Stops the running server before the fixture goes, whose destructor has no step for that.
  ASSERT_TRUE(lock_active_profile(fx.app).ok());
}

TEST_F(Lifecycle, ASwitchWhoseDatabaseCannotOpenLeavesThePreviousProfileActiveAndLocked) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  // A folder where the second profile's database file belongs.
  std::filesystem::create_directories(fx.dir / "profiles" / kSecond / "quillmar.db");
  fx.sink.clear();

  auto failed = profile_switch(fx.app, kSecond, std::nullopt);
  ASSERT_FALSE(failed.ok());
  // A database error, unlike the Msg kind that a refused authentication gives.
  EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
  ASSERT_EQ(changed().size(), 1u);
  auto payload = parsed(changed()[0]);
  // The active id moves only once the new database is open. The old database was closed by then
  // and is not opened again, so the user is back at "default" and has to unlock it.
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
    // Brings each case to the same start, whatever the one before left: the first begins locked,
    // the second with the other profile open, the third with "default" locked.
    ASSERT_TRUE(profile_switch(app, "default", std::nullopt).ok());
    std::uint64_t generation = 0;
    {
      // Only the generation number outlives this block. The guard goes at its end, as it does in a
      // command that turns to its server work.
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
    // In the last two cases "default" is open again, the very profile the number was taken from,
    // and the relock must still fail. The generation decides, not the profile's id, and the text
    // is "profile is locked" even though one is open.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "profile is locked");
    for (const char* id : {"default", kSecond}) {
      auto path = *profile_db_path(*app.profiles, id);
      // A profile that was never opened may have no database file yet. Opening without create
      // below keeps the check from making one.
      if (!std::filesystem::exists(path)) continue;
      auto db = store::Connection::open(path, /*create=*/false);
      ASSERT_TRUE(db.ok()) << id;
      auto result = store::settings_get(*db, "test.result");
      ASSERT_TRUE(result.ok()) << id;
      // Two levels: ok() says that the query worked, has_value() that the key is there. Only a
      // missing key proves that nothing was written.
      EXPECT_FALSE(result->has_value()) << id;
    }
  }
}

TEST_F(Lifecycle, AWorkerStartedByAnAbortedTaskDoesNotOutliveItsProfile) {
  ASSERT_TRUE(profile_unlock(fx.app, std::nullopt).ok());
  std::stop_source aborted;
  aborted.request_stop();
  // The second argument is the token of the task that does the spawning, here already stopped. The
  // profile is open, so the refusal comes from the token alone. Without it, a loop caught in the
  // middle of an abort could start a worker that the reset no longer sees.
  auto child = spawn_profile_task([](std::stop_token) {}, aborted.get_token());
  EXPECT_FALSE(child.valid()) << "a loop being aborted starts nothing for the next profile";
}

}  // namespace
}  // namespace torvelle::profiles
