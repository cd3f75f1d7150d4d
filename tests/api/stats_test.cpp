/*
 * Checks the figures stats gathers from the ticket and account tables, the clock, the running
 * syncs in SyncState and the credential store. The tests change one of these sources, call stats
 * again and compare the result, mostly as whole JSON text so that key order counts too. After
 * direct work on the database they call unlock() before handing store_ to stats.
 */
#include "api/stats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/credential_store.h"
#include "support/api_fixture.h"
#include "sync/sync_state.h"

namespace torvelle::api {
namespace {

class Stats : public test::ApiDb {};

TEST_F(Stats, CountsOpenOverdueAndAccounts) {
  SyncState sync;
  unlock();
  auto empty = stats(store_, sync);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(to_json(*empty).dump(), R"({"open":[0,0,0,0,0,0],"overdue":0,"accounts":1,"syncing":false,"secretsInMemory":true})");

  const std::int64_t now = clock_.unix_seconds();
  add_ticket("new", 0);
  add_ticket("open", 7);      // counted at 5
  add_ticket("waiting", -2);  // counted at 0
  const auto snoozed = add_ticket("open", 2);
  exec("UPDATE tickets SET snoozed_until = " + std::to_string(now + 60) + ", due = 1 WHERE id = " +
       std::to_string(snoozed));
  const auto closed = add_ticket("closed", 1);
  exec("UPDATE tickets SET due = 1 WHERE id = " + std::to_string(closed));
  const auto reply_late = add_ticket("open", 3);
  exec("UPDATE tickets SET reply_due = " + std::to_string(now - 1) + " WHERE id = " + std::to_string(reply_late));
  add_account(2);
  unlock();

  sync.active_runs = 2;
  auto s = stats(store_, sync);
  ASSERT_TRUE(s.ok());
  // The array index is the priority, held to 0..5: the new ticket and the one at -2 give 2 at
  // index 0, reply_late gives 1 at index 3, and 7 lands at index 5. The snoozed and the closed
  // ticket are in neither figure although both have due = 1, so the only overdue one is
  // reply_late, by its reply_due.
  EXPECT_EQ(to_json(*s).dump(), R"({"open":[2,0,0,1,0,1],"overdue":1,"accounts":2,"syncing":true,"secretsInMemory":true})");

  // Two runs, one ends: still syncing. The snooze passes: the ticket counts again, overdue too.
  sync.active_runs = 1;
  // One second past the snooze end at now + 60, so the priority 2 ticket appears at index 2 and
  // its old due makes the second overdue one.
  clock_.set_unix_seconds(now + 61);
  s = stats(store_, sync);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(to_json(*s).dump(), R"({"open":[2,0,1,1,0,1],"overdue":2,"accounts":2,"syncing":true,"secretsInMemory":true})");
}

// A keychain that keeps what it is given: the stats no longer say secrets die with the process.
class KeptSecrets final : public platform::CredentialStore {
 public:
  // Reading finds nothing and writing drops the value; for the stats only the answer of
  // persistent() matters.
  Result<std::string> read(std::string_view, std::string_view) override {
    return AppError::keyring(KeyringErrorKind::NoEntry, "none");
  }
  Status write(std::string_view, std::string_view, std::string_view) override { return {}; }
  Status remove(std::string_view, std::string_view) override { return {}; }
  bool persistent() const override { return true; }
};

TEST_F(Stats, SayWhetherSecretsOutliveTheProcess) {
  SyncState sync;
  unlock();
  // The previous store is kept and put back at the end, because the setting outlives this test and
  // later ones would otherwise run against KeptSecrets.
  auto previous = platform::set_credential_store(platform::make_memory_credential_store());
  EXPECT_TRUE(stats(store_, sync)->secrets_in_memory);
  platform::set_credential_store(std::make_unique<KeptSecrets>());
  EXPECT_FALSE(to_json(*stats(store_, sync)).at("secretsInMemory").get<bool>());
  platform::set_credential_store(std::move(previous));
}

}  // namespace
}  // namespace torvelle::api
