// The apply of merged fields on a profile of 50,000 tickets of which 5,000 arrive from another
// device closed, re-prioritised and re-categorised: the Store hold of one merge's apply (context,
// apply_sync_fields, commit) beside Debian's sqlite3 shell making the same writes on a copy of the
// same profile in one transaction (the 5,000 tickets updated from the stored values, their
// history lines, and last of the 15,000 fields). Each run starts from a fresh copy of the profile,
// generated once into the build tree (bench-statesync-profile.db). p50 and p95 in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/fake_clock.h"
#include "statesync/apply.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

// Seconds, as the tickets' time columns hold it; field stamps and the sync context take
// milliseconds, so those uses append "000" or multiply by 1000.
constexpr std::int64_t kNow = 1767225600;
constexpr int kTickets = 50000;
constexpr int kArriving = 5000;

// Declared before the scope below, which refers to it: globals of one file are built in order and
// destroyed in reverse, so the clock outlives its user.
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path base_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-statesync-profile.db"; }

double elapsed_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Sorts the caller's samples in place. With no samples it sets no counters, since the index
// arithmetic below needs at least one.
void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  // Nearest rank: q is scaled to the last index and rounded. With five samples p50 is index
  // int(0.5 * 4 + 0.5) = 2, the median, and p95 is int(0.95 * 4 + 0.5) = 4, the slowest run.
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

// Every ticket is keyed; the first 5,000 have three winners each, stored as the merge leaves them.
Status generate(const std::filesystem::path& path) {
  std::filesystem::remove(path);
  auto conn = TV_TRY(store::open_store(path));
  const std::string n = std::to_string(kTickets), m = std::to_string(kArriving), now = std::to_string(kNow);
  // A NULL `last` marks a winner not yet applied, and the shell script selects its work by it. The
  // tickets above kArriving get one status field whose `last` equals its value, so they add rows
  // to search but no work. Values are JSON text, hence the inner quotes around closed and B but
  // not around 4. All three differ from the stored open, 3 and A, so every arriving ticket really
  // changes.
  TV_TRY(conn.exec(
      "BEGIN;"
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
      "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") "
      "INSERT INTO tickets (id, account_id, subject, norm_subject, priority, status, category, created_at, updated_at, "
      "last_message_at) SELECT i, 1, 'Temat ' || i, 'temat ' || i, 3, 'open', 'A', " + now + ", " + now + ", " + now +
      " FROM n;"
      "INSERT INTO sync_entities (account_id, kind, key, local_id) SELECT 1, 't', 'm' || id || '@x', id FROM tickets;"
      "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) "
      "SELECT 1, 't', 'm' || id || '@x', f.field, f.value, " + now + "000, 'othr', NULL FROM tickets, "
      "(SELECT 'status' AS field, '\"closed\"' AS value UNION ALL SELECT 'priority', '4' UNION ALL "
      "SELECT 'category', '\"B\"') f WHERE id <= " + m + ";"
      "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) "
      "SELECT 1, 't', 'm' || id || '@x', 'status', '\"open\"', 1, 'othr', '\"open\"' FROM tickets WHERE id > " + m + ";"
      "COMMIT;"));
  return {};
}

// The static's initialiser runs once per process, on the first call. A profile already on disk is
// reused as it is, so a change to generate() or to the constants shows only after that file is
// deleted.
const std::filesystem::path& base() {
  static const std::filesystem::path path = [] {
    const auto p = base_path();
    if (!std::filesystem::exists(p)) {
      auto st = generate(p);
      if (!st.ok()) std::fprintf(stderr, "%s\n", error_debug(st.error()).c_str());
    }
    return p;
  }();
  return path;
}

std::filesystem::path fresh_copy(const char* name) {
  const auto to = std::filesystem::path(TORVELLE_BINARY_DIR) / name;
  // copy_file fails when the target exists, and a write-ahead log left by an earlier run would not
  // belong to the new copy. Removing a file that is not there is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(to.string() + suffix);
  std::filesystem::copy_file(base(), to);
  return to;
}

void BM_ApplySyncFields(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    auto path = fresh_copy("bench-statesync-apply.db");
    auto store = std::make_shared<store::Store>();
    store::store_put(*store, std::move(store::open_store(path)).value());
    // Copying and opening the profile stay outside this measurement, but not outside the library's
    // own iteration time, so the counters are the figures to compare.
    const auto t0 = Clock::now();
    {
      // The inner scope ends before the sample is taken, so destroying the context and transaction
      // and releasing the lock all count towards the hold.
      auto g = std::move(store::store_lock(*store)).value();
      auto& conn = g.conn();
      auto tx = std::move(store::begin_immediate(conn)).value();
      auto ctx = std::move(statesync::sync_context_open(conn, 1, kNow * 1000)).value();
      auto st = statesync::apply_sync_fields(ctx);
      if (!st.ok()) state.SkipWithError(error_debug(st.error()).c_str());
      if (!tx.commit().ok()) state.SkipWithError("commit");
    }
    ms.push_back(elapsed_ms(t0));
  }
  report(state, ms);
}

void BM_Sqlite3Shell(benchmark::State& state) {
  const auto script = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-statesync-apply.sql";
  if (FILE* out = std::fopen(script.c_str(), "w")) {
    const std::string now = std::to_string(kNow);
    // The temp table turns up to three field rows per ticket into one: each CASE is NULL except on
    // its own field, and max() skips NULLs. json_extract unwraps the value, so "closed" in quotes
    // becomes plain closed. The table must be filled before the last UPDATE, which clears the very
    // condition it selects by. The history text can be a constant because each arriving ticket
    // changes in the same way.
    std::fputs(("BEGIN IMMEDIATE;\n"
                "CREATE TEMP TABLE w AS SELECT e.local_id AS id,\n"
                "  max(CASE WHEN f.field = 'status' THEN json_extract(f.value, '$') END) AS status,\n"
                "  max(CASE WHEN f.field = 'priority' THEN json_extract(f.value, '$') END) AS priority,\n"
                "  max(CASE WHEN f.field = 'category' THEN json_extract(f.value, '$') END) AS category\n"
                "  FROM sync_fields f JOIN sync_entities e ON e.account_id = f.account_id AND e.kind = f.kind AND "
                "e.key = f.key\n  WHERE f.account_id = 1 AND f.kind = 't' AND f.last IS NULL GROUP BY e.local_id;\n"
                "UPDATE tickets SET status = w.status, trashed_status = NULL, priority = w.priority, assessed_by = "
                "'sync', category = w.category, updated_at = " + now + " FROM w WHERE tickets.id = w.id;\n"
                "INSERT INTO ticket_events (ticket_id, at, actor, what) SELECT id, " + now + ", 'sync', 'Zmiana z "
                "innego komputera: kategoria, priorytet Normalny → Niski, status W toku → Zamknięte' FROM w;\n"
                "UPDATE sync_fields SET last = value WHERE account_id = 1 AND kind = 't' AND last IS NULL;\n"
                "COMMIT;\n")
                   .c_str(),
               out);
    // Closing flushes the buffered script to disk, where the shell processes started below read
    // it.
    std::fclose(out);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto path = fresh_copy("bench-statesync-shell.db");
    const std::string command = "sqlite3 '" + path.string() + "' < '" + script.string() + "' > /dev/null";
    // Unlike the other benchmark, this time also covers starting the shell, opening the database
    // and parsing the script.
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    ms.push_back(elapsed_ms(t0));
    if (rc != 0) state.SkipWithError("sqlite3 failed");
  }
  report(state, ms);
}

// A fixed count keeps the library from choosing its own number of iterations, each of which copies
// the whole profile.
BENCHMARK(BM_ApplySyncFields)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Shell)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
