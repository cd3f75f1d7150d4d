// The reply-deadline watcher and the snooze waker on a large profile: one watcher pass over
// 20,000 open tickets with running clocks (five accounts with different working weeks, some
// tickets waiting on the customer, some snoozed), the first computation of all their clocks,
// the recompute of an account's 10,000 tickets after its settings change, and one waker pass
// over 100,000 message snoozes. Each holds the Store lock for its whole database work, so the
// wall time is the lock hold. Snoozes name the tickets' messages five times over (one per
// account), so only the ones of the message's own account find it.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/app.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "tickets/sla/sla_settings.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "tickets/deadline_watch.h"
#include "tickets/snooze_waker.h"

namespace {

using namespace torvelle;

// The seed SQL splits tickets at a literal 10000, so changing this count alone shifts the halves
// and leaves the benchmark names wrong.
constexpr int kTickets = 20000;
// Must stay five times kTickets: snooze i names message i / 5 under account 1 + i % 5, so each
// message gets one row per account. Row 50101 is due and names m10020 under account 2, the account
// that message belongs to. Row 101 is due too, but names m20 under account 2 while that message
// sits in account 1. Of the 1,000 due rows, 500 match in this way.
constexpr int kSnoozes = 100000;

// Yields a table n with i from 0 to count - 1. The recursion stops at count - 1 because the step
// still adds one to the last row it accepts. A WITH clause belongs to a single statement, so each
// bulk INSERT needs its own copy in front.
std::string seq(int count) {
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
         ") ";
}

// Builds the whole profile as one script inside a single transaction, which spares a commit per
// statement. Folder ids equal account ids, and message i hangs on ticket i + 1 using the same
// account expression as the ticket, so the two always agree.
std::string seed_sql(std::int64_t now) {
  const std::string t = std::to_string(now);
  std::string sql = "BEGIN;";
  for (int a = 1; a <= 5; ++a) {
    const std::string id = std::to_string(a);
    // The working hours shift by 30 per account but stay 480 long. Account 1 gets days 1 to 5 from
    // 450 to 930; account 5 gets days 1 to 4 and 6 from 570 to 1050, with sla_work off.
    sql += "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
           "smtp_port, smtp_security, sla, sla_next, sla_work, work_hours) VALUES (" +
           id + ", 'K" + id + "', 'k" + id + "@firma.example', 'k', 'i', 993, 'tls', 's', 465, 'tls', " +
           "'{\"0\":960,\"1\":60,\"2\":240,\"3\":960}', '{\"0\":960,\"1\":120,\"2\":480,\"3\":960}', " +
           (a == 5 ? "0" : "1") + ", '{\"days\":[1,2,3,4," + std::to_string(4 + a % 3) + "],\"from\":" +
           std::to_string(420 + a * 30) + ",\"to\":" + std::to_string(900 + a * 30) + "}');" +
           "INSERT INTO folders (id, account_id, path, name, role) VALUES (" + id + ", " + id +
           ", 'INBOX', 'INBOX', 'inbox');";
  }
  // Account 1 holds half of the tickets (the recompute's 10,000); the others share the rest.
  sql += seq(kTickets) +
         "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, snoozed_until, created_at, "
         "updated_at, last_message_at, reply_start, reply_total, reply_paused, reply_paused_at) "
         "SELECT i + 1, CASE WHEN i < 10000 THEN 1 ELSE 2 + i % 4 END, 'Sprawa ' || i, 'sprawa ' || i, i % 4, "
         "CASE WHEN i % 10 = 3 THEN 'waiting' ELSE 'open' END, "
         "CASE WHEN i % 10 = 7 THEN " + t + " + 3600 ELSE NULL END, 0, 0, " + t + " - i, " + t +
         " - (i % 500) * 60, 3600 + (i % 4) * 3600, 0, "
         "CASE WHEN i % 10 IN (3, 7) THEN " + t + " - 60 ELSE NULL END FROM n;" +
         seq(kTickets) +
         "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
         "to_addrs, date, preview, body_text, body_html) SELECT CASE WHEN i < 10000 THEN 1 ELSE 2 + i % 4 END, "
         "i + 1, i + 1, 1, 'm' || i || '@x', 'Sprawa ' || i, 'Klient', 'c' || i || '@klient.example', "
         "'pomoc@firma.example', " + t + " - (i % 500) * 60, '', 'Proszę o pomoc', '' FROM n;" +
         seq(kSnoozes) +
         "INSERT INTO mail_snoozes (account_id, msgid, until, notified, updated_at) SELECT 1 + i % 5, "
         "'m' || (i / 5) || '@x', "
         "CASE WHEN i % 50 = 0 THEN NULL WHEN i % 100 = 1 THEN " + t + " - 60 ELSE " + t + " + 600 + i END, "
         "NULL, " + t + " - (i % 40) * 86400 FROM n;"
         "INSERT INTO settings (key, value) VALUES ('sla.ready', '1');"
         "COMMIT;";
  // A ticket traced through the script: i = 13 is waiting, has priority 1, started 780 seconds
  // before now with a total of 7200, and was paused 60 seconds before now. With i = 17 the ticket
  // is open but snoozed for another 3600 seconds, and paused likewise.
  return sql;
}

// A freshly seeded database for one benchmark. The directory is declared first so that it is
// destroyed last, after the members that use the database file in it.
struct Db {
  torvelle::test::TempDir dir{"bench-deadline-watch"};
  std::shared_ptr<store::Store> store = std::make_shared<store::Store>();
  App app;
  std::string error;

  // A constructor cannot return a status, so failures land in error, and each benchmark checks it
  // before touching the store. After a failed open the store stays empty and app.profiles is
  // unset.
  Db() {
    auto opened = store::open_store(dir / "watch.db");
    if (!opened.ok()) {
      error = error_debug(opened.error());
      return;
    }
    if (auto st = opened->exec(seed_sql(runtime::clock().unix_seconds())); !st.ok()) error = error_debug(st.error());
    store::store_put(*store, std::move(opened).value());
    app.store = store;
    profiles::Registry registry;
    registry.active = "default";
    app.profiles = std::make_shared<profiles::Profiles>(dir.path(), nullptr, registry);
    app.profiles->locked = false;
  }
  // Runs untimed set-up SQL under its own lock, which ends with the call so the measured code can
  // take it next. On false the run is already marked as failed and the caller must return.
  bool exec(benchmark::State& state, const std::string& sql) {
    auto g = store::store_lock(*store);
    if (auto st = g->conn().exec(sql); !st.ok()) {
      state.SkipWithError(error_debug(st.error()).c_str());
      return false;
    }
    return true;
  }
};

// The timed part includes taking the lock. The raised counter keeps the last pass's figure, not a
// sum over the iterations.
void BM_WatcherPassOver20000Tickets(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) return state.SkipWithError(db.error.c_str());
  std::size_t raised = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Clears the warned marks so that each iteration has the same tickets to raise again.
    if (!db.exec(state, "UPDATE tickets SET reply_warned = 0")) return;
    state.ResumeTiming();
    auto g = store::store_lock(*db.store);
    auto pass = tickets::deadline_watch_db(g->conn(), runtime::clock().unix_seconds());
    if (!pass.ok()) return state.SkipWithError(error_debug(pass.error()).c_str());
    raised = pass->handled;
  }
  state.counters["raised"] = static_cast<double>(raised);
}
BENCHMARK(BM_WatcherPassOver20000Tickets)->Unit(benchmark::kMillisecond)->Iterations(3);

// Measures the steady state: the untimed pass before the loop handles what is outstanding, and
// nothing is reset between iterations. Its braces release the lock before the loop takes it.
void BM_WatcherQuietPassOver20000Tickets(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) return state.SkipWithError(db.error.c_str());
  {
    auto g = store::store_lock(*db.store);
    (void)tickets::deadline_watch_db(g->conn(), runtime::clock().unix_seconds());
  }
  for (auto _ : state) {
    auto g = store::store_lock(*db.store);
    auto pass = tickets::deadline_watch_db(g->conn(), runtime::clock().unix_seconds());
    if (!pass.ok()) return state.SkipWithError(error_debug(pass.error()).c_str());
  }
}
BENCHMARK(BM_WatcherQuietPassOver20000Tickets)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstComputationOver20000Tickets(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) return state.SkipWithError(db.error.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    // Without the sla.ready row the pass computes the clocks again, so it is deleted before each
    // iteration. The figure covers that computation together with the pass that follows it.
    if (!db.exec(state, "DELETE FROM settings WHERE key = 'sla.ready'; UPDATE tickets SET reply_warned = 0")) return;
    state.ResumeTiming();
    auto g = store::store_lock(*db.store);
    auto pass = tickets::deadline_watch_db(g->conn(), runtime::clock().unix_seconds());
    if (!pass.ok()) return state.SkipWithError(error_debug(pass.error()).c_str());
  }
}
BENCHMARK(BM_FirstComputationOver20000Tickets)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RecomputeAccountOf10000Tickets(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) return state.SkipWithError(db.error.c_str());
  for (auto _ : state) {
    auto g = store::store_lock(*db.store);
    // Takes SQLite's write lock up front. The transaction is declared after the guard, so on an
    // early return it ends while the Store lock is still held. The commit is part of the measured
    // time.
    auto tx = store::begin_immediate(g->conn());
    if (!tx.ok()) return state.SkipWithError(error_debug(tx.error()).c_str());
    if (auto st = sla::sla_recompute_account(g->conn(), 1); !st.ok()) {
      return state.SkipWithError(error_debug(st.error()).c_str());
    }
    if (auto st = tx->commit(); !st.ok()) return state.SkipWithError(error_debug(st.error()).c_str());
  }
}
BENCHMARK(BM_RecomputeAccountOf10000Tickets)->Unit(benchmark::kMillisecond)->Iterations(2);

// Unlike the other benchmarks, this one takes no lock around the measured call: the pass receives
// the whole App and reaches the store through it.
void BM_WakerPassOver100000Snoozes(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) return state.SkipWithError(db.error.c_str());
  tickets::SnoozeWaker waker;
  std::size_t reminders = 0;
  // Stands in for the real notification and records only how many items the latest call carried.
  waker.show = [&](std::string_view, const std::vector<notify::NotifyItem>& items) { reminders = items.size(); };
  for (auto _ : state) {
    state.PauseTiming();
    // Makes the reminders already given count as new again; the rows without an until time are
    // left alone.
    if (!db.exec(state, "UPDATE mail_snoozes SET notified = NULL WHERE until IS NOT NULL")) return;
    waker.last_cleanup = 0;  // the clean-up is part of the measured pass
    state.ResumeTiming();
    tickets::snooze_wake_pass(db.app, waker);
  }
  state.counters["reminders"] = static_cast<double>(reminders);
}
BENCHMARK(BM_WakerPassOver100000Snoozes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
