// The history's body fetch against a scripted server that stops answering, on the fake clock: the
// downloads share one 25-second deadline and run one after another, and a profile switch while
// they run fails the call instead of answering from another profile's database.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "clients/history/client_history.h"
#include "imap/fake_imap_server.h"
#include "imap/imap_test_util.h"
#include "runtime/fake_clock.h"
#include "store/store.h"
#include "sync/sync_fixture.h"

namespace torvelle::clients {
namespace {

using namespace std::chrono_literals;
using torvelle::test::FakeConn;
using torvelle::test::FakeImapServer;

sync::PasswordSource password() {
  return [](std::int64_t) -> Result<std::string> { return std::string("pw"); };
}

class HistoryFetch : public torvelle::test::EnglishUi {
 protected:
  // Four messages of one sender without a body, newest first by id.
  std::vector<std::int64_t> bodiless(std::uint16_t port) {
    db_.add_account(1, 120, port, "user");
    const auto folder = db_.add_folder(1, "Archiwum", "headers");
    db_.exec("UPDATE folders SET uidvalidity = 5");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(db_.add_message(folder, 10 + i, "<m" + std::to_string(i) + "@k.pl>"));
    db_.exec("UPDATE messages SET has_body = 0, from_addr = 'k@k.pl', date = 1700000000 + id");
    return {ids.rbegin(), ids.rend()};
  }
  CorrespondenceArgs args() const {
    CorrespondenceArgs a;
    a.target = AddressTarget{"k@k.pl"};
    return a;
  }

  sync::fixture::SyncDb db_;
};

// Logs in, then reads every command and never answers EXAMINE.
struct SilentServer {
  std::promise<void> examined;
  std::promise<void> release;
  FakeImapServer server{torvelle::test::after_login([this](FakeConn& c) {
    while (auto line = c.read_line()) {
      if (line->find("EXAMINE") != std::string::npos) {
        examined.set_value();
        release.get_future().wait_for(10s);
        return;
      }
    }
  })};
};

TEST_F(HistoryFetch, TheFirstDownloadSpendsTheSharedDeadline) {
  SilentServer silent;
  const auto ids = bodiless(silent.server.port());
  runtime::FakeClock clock;
  runtime::ScopedClock use(clock);
  auto call = std::async(std::launch::async, [&] { return client_history_run(db_.store(), password(), args(), true); });
  ASSERT_EQ(silent.examined.get_future().wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(clock.wait_for_waiters(1));
  clock.advance(24s);
  EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout) << "gave up before 25 s";
  clock.advance(1s);
  auto r = call.get();
  silent.release.set_value();
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> bodies;
  for (const auto& m : (*r)["messages"]) bodies.push_back(m["body"]);
  // Three downloads were due (the first tried, two untried); the fourth was never due.
  EXPECT_EQ(bodies, (std::vector<std::string>{"unavailable", "unavailable", "unavailable", "not_fetched"}));
  EXPECT_EQ((*r)["messages"][0]["id"], ids[0]);
  silent.server.join();
  std::size_t logins = 0;
  for (const auto& line : silent.server.lines()) logins += line.find("LOGIN") != std::string::npos;
  EXPECT_EQ(logins, 1u) << "the later downloads were not tried";
}

TEST_F(HistoryFetch, AProfileSwitchDuringTheDownloadsFailsTheCall) {
  SilentServer silent;
  bodiless(silent.server.port());
  auto call = std::async(std::launch::async, [&] { return client_history_run(db_.store(), password(), args(), true); });
  ASSERT_EQ(silent.examined.get_future().wait_for(10s), std::future_status::ready);
  // What a switch does to the Store: the connection goes and another profile's comes.
  auto mine = store::store_take(db_.store());
  ASSERT_TRUE(mine.has_value());
  auto other = store::Connection::open_memory();
  ASSERT_TRUE(other.ok());
  store::store_put(db_.store(), std::move(*other));
  silent.release.set_value();
  auto r = call.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "profile is locked");
  silent.server.join();
  store::store_put(db_.store(), std::move(*mine));
}

TEST_F(HistoryFetch, NothingIsFetchedWhenTheCallDoesNotAsk) {
  const auto port = torvelle::test::closed_port();
  bodiless(port);
  auto r = client_history_run(db_.store(), password(), args(), false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  for (const auto& m : (*r)["messages"]) EXPECT_EQ(m["body"], "not_fetched");
  const auto outcome = history_fetch_bodies(password(), db_.store(), {(*r)["messages"][0]["id"].get<std::int64_t>()});
  ASSERT_EQ(outcome.size(), 1u);
  EXPECT_FALSE(outcome.begin()->second) << "a refused connection is recorded, not raised";
}

}  // namespace
}  // namespace torvelle::clients
