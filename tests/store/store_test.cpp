// The Store lock: the locked-profile message, mutual exclusion under contention, the lifecycle's
// take-out and put-in, and the generation check that keeps a command from writing into the
// database of a profile switched to while it was talking to a server.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diag/counters.h"
#include "diag/report.h"
#include "i18n/i18n.h"
#include "runtime/caller.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/store.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace torvelle::store {
namespace {

class UiLanguage {
 public:
  explicit UiLanguage(std::uint8_t lang) : saved_(i18n::ui_language()) { i18n::set_ui_language(lang); }
  ~UiLanguage() { i18n::set_ui_language(saved_); }

 private:
  std::uint8_t saved_;
};

Connection open_db(const torvelle::test::TempDir& dir, const std::string& name) {
  auto c = open_store(dir / name);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : error_debug(c.error()));
  return c.ok() ? std::move(c).value() : Connection();
}

std::string file_of(Connection& conn) {
  return std::filesystem::path(sqlite3_db_filename(conn.raw(), "main")).filename().string();
}

TEST(StoreLock, AnEmptyStoreAnswersProfileIsLockedInTheCurrentLanguage) {
  Store store;
  struct Case {
    std::uint8_t lang;
    std::string expected;
  } cases[] = {
      {i18n::kPolish, "profil jest zablokowany"},
      {i18n::kEnglish, "profile is locked"},
      {i18n::kGerman, std::string(i18n::german_text("profile is locked").value_or("profile is locked"))},
      {7, "profil jest zablokowany"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.lang));
    UiLanguage lang(c.lang);
    auto g = store_lock(store);
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error().kind(), ErrorKind::Msg);
    EXPECT_EQ(error_display(g.error()), c.expected);
    EXPECT_EQ(error_display(profile_locked_error()), c.expected);
    EXPECT_FALSE(store_relock(store, 0).ok());
  }
  // The failed attempt released the lock.
  store_put(store, Connection::open_memory().value());
  EXPECT_TRUE(store_lock(store).ok());
}

TEST(StoreLock, PutTakeAndReplaceUnderTheLock) {
  torvelle::test::TempDir dir;
  Store store;
  store_put(store, open_db(dir, "a.db"));
  {
    auto g = store_lock(store);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(file_of(g->conn()), "a.db");
    ASSERT_TRUE(settings_set(**g, "mcp.port", "1").ok());
  }
  // A second put replaces (and closes) the first connection.
  store_put(store, open_db(dir, "b.db"));
  {
    auto g = store_lock(store);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(file_of(g->conn()), "b.db");
  }
  auto taken = store_take(store);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(file_of(*taken), "b.db");
  EXPECT_TRUE(query_one<int>(*taken, "SELECT 1").ok());
  EXPECT_FALSE(store_lock(store).ok());
  EXPECT_FALSE(store_take(store).has_value());
}

TEST(StoreLock, RelockFailsOnceTheConnectionWasTakenOutOrReplaced) {
  torvelle::test::TempDir dir;
  Store store;
  store_put(store, open_db(dir, "a.db"));

  auto g = store_lock(store);
  ASSERT_TRUE(g.ok());
  const std::uint64_t seen = g->generation();
  g->unlock();
  EXPECT_FALSE(g->owns_lock());
  {
    // Nothing changed while the command was away: it gets the same database back.
    auto again = store_relock(store, seen);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->generation(), seen);
  }

  struct Case {
    const char* name;
    void (*lifecycle)(Store&, const torvelle::test::TempDir&);
  } cases[] = {
      {"switch to another profile",
       [](Store& s, const torvelle::test::TempDir& d) {
         (void)store_take(s);
         store_put(s, open_db(d, "b.db"));
       }},
      {"lock and unlock of the same profile",
       [](Store& s, const torvelle::test::TempDir& d) {
         (void)store_take(s);
         store_put(s, open_db(d, "a.db"));
       }},
      {"replacement without a take",
       [](Store& s, const torvelle::test::TempDir& d) { store_put(s, open_db(d, "c.db")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiLanguage lang(i18n::kEnglish);
    auto before = store_lock(store);
    ASSERT_TRUE(before.ok());
    const std::uint64_t gen = before->generation();
    before->unlock();
    c.lifecycle(store, dir);
    auto relock = store_relock(store, gen);
    ASSERT_FALSE(relock.ok());
    EXPECT_EQ(error_display(relock.error()), "profile is locked");
    // An ordinary lock still works: only the stale caller is refused.
    EXPECT_TRUE(store_lock(store).ok());
  }

  // A locked profile refuses the relock too.
  auto before = store_lock(store);
  const std::uint64_t gen = before->generation();
  before->unlock();
  (void)store_take(store);
  EXPECT_FALSE(store_relock(store, gen).ok());
}

TEST(StoreLock, ContendingCallersAreSerialised) {
  torvelle::test::TempDir dir;
  Store store;
  {
    Connection conn = open_db(dir, "p.db");
    ASSERT_TRUE(settings_set(conn, "test.counter", "0").ok());
    store_put(store, std::move(conn));
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        auto g = store_lock(store);
        if (!g.ok()) {
          ++failures;
          continue;
        }
        // Read, then write: lost updates would show if two holders overlapped.
        auto v = settings_get(**g, "test.counter");
        if (!v.ok() || !v->has_value() || !settings_set(**g, "test.counter", std::to_string(std::stoi(**v) + 1)).ok()) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto g = store_lock(store);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(settings_get(**g, "test.counter").value(), std::to_string(kThreads * kRounds));
}

TEST(StoreLock, OnlyAnAcquisitionThatWaitsIsCounted) {
  Store store;
  store_put(store, Connection::open_memory().value());
  const diag::DiagSnapshot before = diag::diag_collect();
  {
    auto g = store_lock(store);
    ASSERT_TRUE(g.ok());
  }
  Store empty;
  EXPECT_FALSE(store_lock(empty).ok());
  EXPECT_EQ(diag::diag_collect().lock_waits, before.lock_waits) << "the uncontended path counts nothing";

  auto held = store_lock(store);
  ASSERT_TRUE(held.ok());
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = store_lock(store).ok(); });
  // The waiter announces itself before it blocks; release only once it is waiting.
  while (diag::diag_collect().lock_waiting == 0) std::this_thread::yield();
  held->unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
  const diag::DiagSnapshot after = diag::diag_collect();
  EXPECT_EQ(after.lock_waits, before.lock_waits + 1);
  EXPECT_EQ(after.lock_waiting, 0u);
  EXPECT_GE(after.lock_waiting_peak, 1u);
}

// A clock that moves only by hand and counts how often its time was read, so that a test knows
// when every waiter has noted the start of its wait.
class CountingClock final : public runtime::Clock {
 public:
  Instant monotonic() const override {
    ++reads_;
    return Instant(offset_.load());
  }
  WallTime wall() const override { return WallTime(std::chrono::seconds(1704067200)); }
  bool wait_until(Instant, std::stop_token) override { return true; }
  void advance(Duration d) { offset_ = offset_.load() + d; }
  int reads() const { return reads_.load(); }

 private:
  mutable std::atomic<int> reads_{0};
  std::atomic<Duration> offset_{Duration::zero()};
};

TEST(StoreLock, ThreeWaitersRaiseThePeakAndTheLongestWaitIsTheHoldTime) {
  diag::diag_reset_for_tests();
  CountingClock clock;
  runtime::ScopedClock scoped(clock);
  Store store;
  store_put(store, Connection::open_memory().value());

  auto held = store_lock(store);
  ASSERT_TRUE(held.ok());
  std::atomic<int> got{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (store_lock(store).ok()) ++got;
    });
  }
  // Each waiter reads the clock once, after it counted itself and before it blocks.
  while (clock.reads() < 3) std::this_thread::yield();
  EXPECT_EQ(diag::diag_collect().lock_waiting, 3u);
  clock.advance(std::chrono::milliseconds(250) + std::chrono::microseconds(999));
  held->unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(got.load(), 3);

  EXPECT_TRUE(store_lock(store).ok());  // an uncontended lock afterwards changes nothing
  const diag::DiagSnapshot s = diag::diag_collect();
  EXPECT_EQ(s.lock_waiting, 0u);
  EXPECT_EQ(s.lock_waiting_peak, 3u);
  EXPECT_EQ(s.lock_waits, 3u);
  EXPECT_EQ(s.lock_longest_ms, 250u) << "whole milliseconds of the time the holder kept the lock";
}

std::uint32_t waiting_of(runtime::Caller caller) {
  return diag::diag_collect().lock_callers[static_cast<std::size_t>(caller)].waiting;
}

std::uint64_t waits_of(runtime::Caller caller) {
  return diag::diag_collect().lock_callers[static_cast<std::size_t>(caller)].waits;
}

// One caller that takes the lock, notes its name in `order` (under the lock) and lets go.
std::thread taker(Store& store, runtime::Caller caller, std::string name, std::vector<std::string>& order) {
  return std::thread([&store, caller, name = std::move(name), &order] {
    runtime::CallerScope scope(caller);
    auto g = store_lock(store);
    order.push_back(g.ok() ? name : name + " failed");
  });
}

// Agents queue at their own way in: while one holds the lock the next ones wait there, each
// counted as an agent's wait, and they get the lock in the order they came.
TEST(StoreLock, AgentsGetTheLockOneAtATimeInTheOrderTheyCame) {
  diag::diag_reset_for_tests();
  Store store;
  store_put(store, Connection::open_memory().value());
  std::vector<std::string> order;
  std::vector<std::thread> threads;
  {
    runtime::CallerScope agent(runtime::Caller::Agent);
    auto held = store_lock(store);
    ASSERT_TRUE(held.ok());
    StoreGuard moved = std::move(held).value();  // the way in goes with the guard
    for (std::uint32_t i = 1; i <= 4; ++i) {
      threads.push_back(taker(store, runtime::Caller::Agent, "agent " + std::to_string(i), order));
      while (waiting_of(runtime::Caller::Agent) < i) std::this_thread::yield();
    }
    EXPECT_TRUE(order.empty());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"agent 1", "agent 2", "agent 3", "agent 4"}));
  EXPECT_EQ(waits_of(runtime::Caller::Agent), 4u);
  EXPECT_EQ(waits_of(runtime::Caller::Window), 0u);
  EXPECT_EQ(waits_of(runtime::Caller::Background), 0u);
}

// A window command or a background step that finds an agent holding the lock and more agents
// waiting is next: it waits behind the one holder only. The next agent would race it for the
// lock if it were let in at once, so the round runs many times.
TEST(StoreLock, AWindowOrBackgroundCallerWaitsBehindAtMostOneAgent) {
  auto round = [](runtime::Caller caller) {
    diag::diag_reset_for_tests();
    Store store;
    store_put(store, Connection::open_memory().value());
    std::vector<std::string> order;
    std::vector<std::thread> threads;
    {
      runtime::CallerScope agent(runtime::Caller::Agent);
      auto held = store_lock(store);
      ASSERT_TRUE(held.ok());
      for (std::uint32_t i = 1; i <= 2; ++i) {
        threads.push_back(taker(store, runtime::Caller::Agent, "agent " + std::to_string(i), order));
        while (waiting_of(runtime::Caller::Agent) < i) std::this_thread::yield();
      }
      threads.push_back(taker(store, caller, "user", order));
      while (waiting_of(caller) < 1) std::this_thread::yield();
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"user", "agent 1", "agent 2"}));
    EXPECT_EQ(waits_of(caller), 1u);
    EXPECT_EQ(waits_of(runtime::Caller::Agent), 2u);
  };
  for (int i = 0; i < 100; ++i) {
    for (runtime::Caller caller : {runtime::Caller::Window, runtime::Caller::Background}) {
      SCOPED_TRACE("round " + std::to_string(i) + ", caller " + std::to_string(int(caller)));
      round(caller);
    }
  }
}

// An agent's lock that fails (no profile open, a profile switched meanwhile) gives its place up;
// a place kept would leave every later agent waiting for ever.
TEST(StoreLock, AnAgentRefusedTheLockGivesItsPlaceUp) {
  Store store;
  runtime::CallerScope agent(runtime::Caller::Agent);
  EXPECT_FALSE(store_lock(store).ok());
  store_put(store, Connection::open_memory().value());
  std::uint64_t gen = 0;
  {
    auto g = store_lock(store);
    ASSERT_TRUE(g.ok());
    gen = g->generation();
  }
  EXPECT_FALSE(store_relock(store, gen + 1).ok());
  EXPECT_TRUE(store_relock(store, gen).ok());
}

// An agent's work in steps lets the window command (or background step) that waits for the lock
// in between two steps, while the next agent still waits for the whole call; the guard works
// again after the yield. Without anyone waiting the yield gives the lock straight back. The
// holder can tell between rows whether the user waits (store_waited_for).
TEST(StoreLock, AnAgentYieldingLetsTheUserInButNoOtherAgent) {
  auto round = [](runtime::Caller caller) {
    diag::diag_reset_for_tests();
    Store store;
    store_put(store, Connection::open_memory().value());
    std::vector<std::string> order;
    std::vector<std::thread> threads;
    {
      runtime::CallerScope agent(runtime::Caller::Agent);
      auto held = store_lock(store);
      ASSERT_TRUE(held.ok());
      const std::uint64_t gen = held->generation();
      ASSERT_TRUE(store_yield(*held).ok());
      threads.push_back(taker(store, runtime::Caller::Agent, "agent 2", order));
      while (waiting_of(runtime::Caller::Agent) < 1) std::this_thread::yield();
      // The holder's question between rows: another agent waiting is no reason to stop.
      EXPECT_FALSE(store_waited_for(*held));
      threads.push_back(taker(store, caller, "user", order));
      while (waiting_of(caller) < 1) std::this_thread::yield();
      EXPECT_TRUE(store_waited_for(*held));
      ASSERT_TRUE(store_yield(*held).ok());
      EXPECT_FALSE(store_waited_for(*held));
      EXPECT_EQ(order, (std::vector<std::string>{"user"}));
      EXPECT_EQ(held->generation(), gen);
      EXPECT_TRUE(query_one<int>(held->conn(), "SELECT 1").ok());
      order.push_back("agent 1 again");
      held->unlock();
      EXPECT_FALSE(store_waited_for(*held));
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<std::string>{"user", "agent 1 again", "agent 2"}));
  };
  for (int i = 0; i < 100; ++i) {
    for (runtime::Caller caller : {runtime::Caller::Window, runtime::Caller::Background}) {
      SCOPED_TRACE("round " + std::to_string(i) + ", caller " + std::to_string(int(caller)));
      round(caller);
    }
  }
}

TEST(StoreLock, AHolderThatUnwoundLeavesTheLockUsable) {
  Store store;
  store_put(store, Connection::open_memory().value());
  std::thread([&] {
    try {
      auto g = store_lock(store);
      ASSERT_TRUE(g.ok());
      throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }).join();
  auto g = store_lock(store);
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(query_one<int>(**g, "SELECT 1").ok());
}

TEST(CurrentProfileId, IsEmptyUntilSetAndReplacedWholeByEachSet) {
  EXPECT_EQ(current_profile_id(), "");
  current_profile_id_set("abc");
  EXPECT_EQ(current_profile_id(), "abc");
  std::thread writer([] {
    for (int i = 0; i < 1000; ++i) current_profile_id_set(i % 2 ? "first-profile" : "second");
  });
  for (int i = 0; i < 1000; ++i) {
    std::string id = current_profile_id();
    ASSERT_TRUE(id == "abc" || id == "first-profile" || id == "second") << id;
  }
  writer.join();
  current_profile_id_set("");
}

}  // namespace
}  // namespace torvelle::store
