// The committing stage of the incremental sync alone, without the network: the messages of the
// sync benchmark's corpus, parsed and prepared beforehand as the preparers do, stored in batches
// of 20 by the store step in its 20 ms steps, each under its own hold, with the index task's
// merging beside it as in the program. What the committer costs per message, and what it writes:
//   ./build/bench/bench_store_step --benchmark_counters_tabular=true
// STORE_BENCH_MESSAGES overrides the count (default 20000). STORE_BENCH_PROFILE=1 prints, after
// the run, every statement the step ran with its count, time and virtual machine steps, and the
// triggers that fired. STORE_BENCH_DROP=<name>,... drops those triggers and indexes first (the
// stored rows are then incomplete): what writing each costs. STORE_BENCH_KEEP=<path> keeps a copy of the database there afterwards.
// The ticket intake over the stored messages follows, in its own 20 ms steps as after a sync
// (intake_s); STORE_BENCH_INTAKE=0 leaves it out. STORE_BENCH_TICKETS=<policy> has the intake analyse
// the inbox under that ticket policy ("all": every customer message opens or joins a ticket),
// where by default it analyses nothing and only marks the messages threaded.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "index_merging.h"
#include "mime/parse_message.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/batch_pipeline.h"
#include "sync/message_store.h"
#include "sync/sync_store.h"
#include "sync/sync_corpus.h"
#include "tickets/intake.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

int message_count() {
  if (const char* v = std::getenv("STORE_BENCH_MESSAGES")) return std::max(1, std::atoi(v));
  return 20000;
}

bool profiling() {
  const char* v = std::getenv("STORE_BENCH_PROFILE");
  return v && std::string_view(v) == "1";
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Every statement's count, time and steps by its text, and the triggers' firings by name.
struct Profile {
  struct Entry {
    long long count = 0, ns = 0, steps = 0;
  };
  std::map<std::string, Entry> statements;
  std::map<std::string, long long> triggers;
  bool on = false;
};

int trace(unsigned type, void* ctx, void* p, void* x) {
  auto& prof = *static_cast<Profile*>(ctx);
  if (!prof.on) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  if (type == SQLITE_TRACE_STMT) {
    const char* text = static_cast<const char*>(x);
    if (text && text[0] == '-' && text[1] == '-') ++prof.triggers[text];
    return 0;
  }
  if (type == SQLITE_TRACE_PROFILE) {
    const char* sql = sqlite3_sql(stmt);
    auto& e = prof.statements[sql ? sql : "?"];
    ++e.count;
    e.ns += *static_cast<long long*>(x);
    e.steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
  }
  return 0;
}

long long pages_written(store::Connection& conn) {
  int cur = 0, high = 0;
  sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 0);
  return cur;
}

void print_profile(const char* phase, Profile& prof) {
  std::fprintf(stderr, "\n---- %s\n", phase);
  std::vector<std::pair<std::string, Profile::Entry>> rows(prof.statements.begin(), prof.statements.end());
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second.ns > b.second.ns; });
  std::fprintf(stderr, "%10s %10s %12s  statement\n", "count", "ms", "vm steps");
  for (const auto& [sql, e] : rows) {
    std::fprintf(stderr, "%10lld %10.1f %12lld  %.160s\n", e.count, static_cast<double>(e.ns) / 1e6, e.steps,
                 sql.c_str());
  }
  std::fprintf(stderr, "\n%10s  trigger\n", "fired");
  for (const auto& [name, count] : prof.triggers) std::fprintf(stderr, "%10lld  %s\n", count, name.c_str());
  prof.statements.clear();
  prof.triggers.clear();
}

std::vector<sync::SyncedMessage> prepared_messages(int n) {
  std::vector<sync::SyncedMessage> out(static_cast<std::size_t>(n));
  sync::parallel_for(out.size(), [&](std::size_t i) {
    const std::string raw =
        sync::corpus::message(static_cast<int>(i), "tester@example.com", sync::corpus::Dates::InOrder);
    sync::SyncedMessage& m = out[i];
    m.uid = static_cast<std::uint32_t>(i + 1);
    m.size = static_cast<std::uint32_t>(raw.size());
    m.internal_date = 1704100000;
    m.seen = i % 3 == 0;
    m.has_body = true;
    m.parsed = mime::parse_message(raw).value_or(mime::ParsedMessage{});
    sync::synced_message_texts_prepare(m);
  });
  return out;
}

// Drops the named triggers and indexes (a comma-separated list), for what writing each costs.
void drop_objects(store::Connection& conn, std::string_view names) {
  while (!names.empty()) {
    const auto comma = names.find(',');
    const std::string name(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    auto type = store::query_optional<std::string>(conn, "SELECT type FROM sqlite_schema WHERE name = ?1", name);
    if (!type.ok() || !*type) throw std::runtime_error("no such trigger or index: " + name);
    auto r = conn.exec("DROP " + std::string(**type == "trigger" ? "TRIGGER " : "INDEX ") + name);
    if (!r.ok()) throw std::runtime_error(error_display(r.error()));
  }
}

void BM_StoreStep(benchmark::State& state) {
  const int n = message_count();
  const std::vector<sync::SyncedMessage> messages = prepared_messages(n);
  for (auto _ : state) {
    test::TempDir dir("torvelle-bench-store-step");
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
    store::Store st;
    store::store_put(st, std::move(conn).value());
    Profile prof;
    long long pages0 = 0;
    {
      auto g = store::store_lock(st);
      (void)store::execute(g->conn(),
                           "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                           "smtp_host, smtp_port, smtp_security) VALUES (1, 'b', 'tester@example.com', 'u', "
                           "'127.0.0.1', 143, 'none', '127.0.0.1', 25, 'none')");
      (void)store::execute(g->conn(),
                           "INSERT INTO folders (id, account_id, path, name, delimiter, role, mode) VALUES (1, 1, "
                           "'INBOX', 'INBOX', '/', 'inbox', 'full')");
      (void)store::execute(g->conn(), "UPDATE accounts SET last_sync = 1 WHERE id = 1");
      if (const char* policy = std::getenv("STORE_BENCH_TICKETS")) {
        (void)store::execute(g->conn(), "UPDATE folders SET analyze = 1, ticket_policy = ?1 WHERE id = 1",
                             std::string(policy));
      }
      if (const char* drop = std::getenv("STORE_BENCH_DROP")) drop_objects(g->conn(), drop);
      sqlite3_trace_v2(g->conn().raw(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, trace, &prof);
      prof.on = profiling();
      pages0 = pages_written(g->conn());
    }
    const sync::SyncWindow window{};
    double longest_ms = 0, cpu = 0;
    long long steps = 0;
    std::optional<bench::IndexMerging> merging(std::in_place, st, "STORE_BENCH_MERGES");
    // Locked as the sync locks: after any waiting thread, and once the log has grown long, only
    // after it was copied. A plain lock let the log grow until the commits copied it themselves,
    // which made the longest step here 47 to 118 ms (7 to 9 ms locked as the sync locks).
    auto sync_store = sync::SyncStore::begin(st);
    if (!sync_store.ok()) throw std::runtime_error(error_display(sync_store.error()));
    const auto t0 = Clock::now();
    for (std::size_t from = 0; from < messages.size(); from += 20) {
      const std::vector<sync::SyncedMessage> batch(
          messages.begin() + static_cast<std::ptrdiff_t>(from),
          messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), from + 20)));
      for (std::size_t next = 0; next < batch.size();) {
        auto g = sync_store->lock_after_waiters();
        const auto h = Clock::now();
        const double c = cpu_seconds();
        auto step = sync::synced_messages_store_step(g->conn(), 1, batch, next, window, false,
                                                     std::chrono::milliseconds(20));
        cpu += cpu_seconds() - c;
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - h).count());
        if (!step.ok()) throw std::runtime_error(error_display(step.error()));
        next = step->next;
        ++steps;
      }
    }
    const double store_s = std::chrono::duration<double>(Clock::now() - t0).count();
    long long pages = 0;
    {
      auto g = store::store_lock(st);
      pages = pages_written(g->conn()) - pages0;
    }
    if (profiling()) print_profile("store steps", prof);
    const auto t1 = Clock::now();
    tickets::IntakeCursor cursor;
    const char* intake = std::getenv("STORE_BENCH_INTAKE");
    cursor.done = intake && std::string_view(intake) == "0";
    while (!cursor.done) {
      auto g = sync_store->lock_after_waiters();
      auto filed = tickets::thread_new_mail_step(g->conn(), 1, cursor, std::chrono::milliseconds(20));
      if (!filed.ok()) throw std::runtime_error(error_display(filed.error()));
    }
    const double intake_s = std::chrono::duration<double>(Clock::now() - t1).count();
    merging.reset();
    auto g = store::store_lock(st);
    prof.on = false;
    state.counters["messages"] = n;
    state.counters["store_s"] = store_s;
    state.counters["store_cpu_s"] = cpu;
    state.counters["ms_per_message"] = store_s * 1000 / n;
    state.counters["steps"] = static_cast<double>(steps);
    state.counters["longest_step_ms"] = longest_ms;
    state.counters["pages_written"] = static_cast<double>(pages);
    state.counters["intake_s"] = intake_s;
    if (profiling()) print_profile("ticket intake", prof);
    sqlite3_trace_v2(g->conn().raw(), 0, nullptr, nullptr);
    if (const char* keep = std::getenv("STORE_BENCH_KEEP")) {
      (void)store::execute(g->conn(), "VACUUM INTO ?1", std::string(keep));
    }
    g->unlock();
    store::store_take(st);
  }
}
BENCHMARK(BM_StoreStep)->Name("StoreStep/Corpus")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
