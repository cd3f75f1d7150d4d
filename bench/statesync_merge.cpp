// A second computer joins: one snapshot of 50,000 tickets (whose threads are stored here),
// 20,000 contacts, 3,000 companies and 5,000 notes merged into an empty record store. The Store
// hold of merge_sync_records (the capture pass keys every local object first), the process's peak
// RSS and what the merge adds to it (all of it, and the heap alone: the rest is the mapped
// database file), beside Debian's sqlite3 shell storing the same field and entity rows from the same
// records as JSON (INSERT ... SELECT over json_each, one transaction). Each run starts from a
// fresh copy of the profile, generated once per size into the build tree
// (bench-statesync-merge-50000x1.db).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/clock.h"
#include "statesync/merge.h"
#include "statesync/records.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/sync_store.h"

namespace {

using namespace torvelle;
using namespace torvelle::statesync;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;
constexpr int kTickets = 50000;

// A profile's objects: for `tickets` tickets, contacts, companies and notes in the proportions of
// the 50,000-ticket profile (20,000, 3,000 and 5,000), and threads of `thread` messages. A thread
// of one is a bare message; longer ones are mail as it comes, each message with a text body of
// 2 KB and an HTML one of 4 KB, dated one second apart.
struct ProfileSize {
  int tickets, contacts, companies, notes, thread;
  explicit ProfileSize(int t, int m = 1)
      : tickets(t), contacts(t * 2 / 5), companies(t * 3 / 50), notes(t / 10), thread(m) {}
};

// The wall clock stands at kNow, so that every run stamps alike; the monotonic one runs, as the
// chunks of a merge end by it.
class StandingWallClock final : public runtime::Clock {
 public:
  Instant monotonic() const override { return std::chrono::steady_clock::now(); }
  WallTime wall() const override { return WallTime(std::chrono::seconds(kNow)); }
  bool wait_until(Instant deadline, std::stop_token stop) override {
    while (std::chrono::steady_clock::now() < deadline) {
      if (stop.stop_requested()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};
StandingWallClock g_clock;
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path dir() { return std::filesystem::path(TORVELLE_BINARY_DIR); }
double elapsed_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}
// A line of /proc/self/status in MB ("VmRSS", "VmHWM"); 0 when it cannot be read.
double status_mb(std::string_view name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    }
  }
  return 0;
}
// Resident pages not backed by a file (the heap), in MB, from /proc/self/statm: the database
// file the store maps counts in the RSS as well but is the kernel's page cache.
double anon_mb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  in >> size >> resident >> shared;
  return static_cast<double>(resident - shared) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
// The highest anon_mb() seen while it runs, sampled every 2 ms.
class AnonPeak {
 public:
  AnonPeak() : thread_([this] {
    while (!stop_.load()) {
      peak_ = std::max(peak_.load(), anon_mb());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }) {}
  double stop() {
    stop_ = true;
    thread_.join();
    return std::max(peak_.load(), anon_mb());
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};
// Sets the process's high-water mark back to what it holds now, so that the peak read after a
// merge is the merge's own and not that of building the input or of the libraries loaded.
void peak_reset() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

Status generate(const std::filesystem::path& path, ProfileSize size) {
  std::filesystem::remove(path);
  auto conn = TV_TRY(store::open_store(path));
  const auto n = [](int v) { return std::to_string(v); };
  TV_TRY(conn.exec(
      "BEGIN;"
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls');"
      "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
      "INSERT INTO sync_accounts (account_id, enabled, sync_tickets) VALUES (1, 1, 1);"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(size.companies) + ") "
      "INSERT INTO companies (id, name, domains, created_at, updated_at) SELECT i, 'Firma ' || i, '[\"c' || i || "
      "'.pl\"]', 0, 100 FROM s;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(size.contacts) + ") "
      "INSERT INTO clients (id, email, name, domain, company_id) SELECT i, 'p' || i || '@c' || (i % " + n(size.companies) +
      " + 1) || '.pl', 'Osoba ' || i, 'c' || (i % " + n(size.companies) + " + 1) || '.pl', i % " + n(size.companies) + " + 1 FROM s;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(size.tickets) + ") "
      "INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, priority, status, category, created_at, "
      "updated_at, last_message_at) SELECT i, 1, i % " + n(size.contacts) + " + 1, 'Temat ' || i, 'temat ' || i, 3, 'open', "
      "'A', 100, 100, 100 FROM s;"
      "WITH RECURSIVE s(j) AS (SELECT 1 UNION ALL SELECT j + 1 FROM s WHERE j < " + n(size.thread) + ") "
      "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, to_addrs, "
      "date, preview, body_text, body_html) SELECT 1, (j - 1) * " + n(size.tickets) + " + id, id, 1, 'm' || id || "
      "CASE j WHEN 1 THEN '' ELSE '-' || j END || '@x', subject, '', 'a@b', '', 99 + j, '', CASE WHEN " +
      n(size.thread) + " > 1 THEN printf('%.*c', 2048, 't') ELSE '' END, CASE WHEN " + n(size.thread) +
      " > 1 THEN printf('%.*c', 4096, 'h') ELSE '' END FROM tickets, s ORDER BY j, id;"
      "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " + n(size.notes) + ") "
      "INSERT INTO notes (id, ticket_id, at, author, text) SELECT i, i * 7 % " + n(size.tickets) + " + 1, 100, 'user', "
      "'Notatka ' || i FROM s;"
      "COMMIT;"));
  return {};
}

// The other computer's snapshot: the same objects, some values changed there later.
std::vector<SyncEntry> snapshot() {
  const ProfileSize size(kTickets);
  const int kContacts = size.contacts, kCompanies = size.companies, kNotes = size.notes;
  SyncEntry e;
  e.type = "snapshot";
  e.device = "othr";
  const std::int64_t ts = kNow * 1000 - 500;
  auto f = [&](Json v) { return WireField{std::move(v), ts, "othr"}; };
  for (int i = 1; i <= kCompanies; ++i) {
    SyncRecord r{"co", "d:c" + std::to_string(i) + ".pl", {}, {}};
    r.fields["name"] = f("Firma " + std::to_string(i) + " SA");
    r.fields["phone"] = f("+48 " + std::to_string(i));
    e.records.push_back(std::move(r));
  }
  for (int i = 1; i <= kContacts; ++i) {
    SyncRecord r{"c", "p" + std::to_string(i) + "@c" + std::to_string(i % kCompanies + 1) + ".pl", {}, {}};
    r.fields["name"] = f("Osoba " + std::to_string(i));
    r.fields["role"] = f("Księgowość");
    r.fields["vip"] = f(i % 10 == 0);
    e.records.push_back(std::move(r));
  }
  for (int i = 1; i <= kTickets; ++i) {
    SyncRecord r{"t", "m" + std::to_string(i) + "@x", {"m" + std::to_string(i) + "@x"}, {}};
    r.fields["status"] = f(i % 3 == 0 ? "closed" : "open");
    r.fields["priority"] = f(i % 6);
    r.fields["category"] = f("B");
    r.fields["summary"] = f("Streszczenie " + std::to_string(i));
    e.records.push_back(std::move(r));
  }
  for (int i = 1; i <= kNotes; ++i) {
    SyncRecord r{"n", "n" + std::to_string(i), {}, {}};
    r.fields["ticket"] = f("m" + std::to_string(i * 7 % kTickets + 1) + "@x");
    r.fields["text"] = f("Notatka z laptopa " + std::to_string(i));
    r.fields["at"] = f(100);
    r.fields["author"] = f("user");
    e.records.push_back(std::move(r));
  }
  std::vector<SyncEntry> out;
  out.push_back(std::move(e));
  return out;
}

// The records as one JSON array for the shell: [{"a":account,"k":kind,"key":..,"f":{name:{v,ts,d}}}].
std::size_t write_json(const std::vector<SyncEntry>& entries, const std::filesystem::path& path) {
  std::ofstream out(path);
  std::size_t size = 0;
  out << '[';
  bool first = true;
  for (const auto& e : entries) {
    for (const auto& r : e.records) {
      Json o = Json::object();
      o["a"] = sync_kind_account(r.kind, 1);
      o["k"] = r.kind;
      o["key"] = r.key;
      Json fields = Json::object();
      for (const auto& [name, w] : r.fields) fields[name] = Json{{"v", w.v}, {"ts", w.ts}, {"d", w.d}};
      o["f"] = std::move(fields);
      const std::string text = o.dump();
      size += text.size();
      out << (first ? "" : ",") << text;
      first = false;
    }
  }
  out << ']';
  return size;
}

// The never-synced profile of `tickets` tickets in threads of `thread`, generated once per size.
std::filesystem::path base(int tickets = kTickets, int thread = 1) {
  const auto p = dir() / ("bench-statesync-merge-" + std::to_string(tickets) + "x" + std::to_string(thread) + ".db");
  if (!std::filesystem::exists(p)) {
    auto st = generate(p, ProfileSize(tickets, thread));
    if (!st.ok()) std::fprintf(stderr, "%s\n", error_debug(st.error()).c_str());
  }
  return p;
}

std::filesystem::path fresh_copy(const char* name, int tickets = kTickets, int thread = 1) {
  const auto to = dir() / name;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(to.string() + suffix);
  std::filesystem::copy_file(base(tickets, thread), to);
  // The copy's pages go to the disk before the run: left dirty, the kernel stalls the run's own
  // writes behind their write-back, which showed as holds of up to a second with 1 GB copied.
  if (const int fd = ::open(to.c_str(), O_RDONLY); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return to;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
}

void BM_MergeSnapshot(benchmark::State& state) {
  const auto entries = snapshot();
  const std::size_t json = write_json(entries, dir() / "bench-statesync-merge.json");
  std::vector<double> ms;
  double merge_peak = 0, input_rss = 0, heap_peak = 0;
  for (auto _ : state) {
    auto path = fresh_copy("bench-statesync-merge-run.db");
    auto store = std::make_shared<store::Store>();
    store::store_put(*store, std::move(store::open_store(path)).value());
    peak_reset();
    const double before = status_mb("VmRSS");
    input_rss = std::max(input_rss, before);
    const double heap_before = anon_mb();
    AnonPeak sampler;
    const auto t0 = Clock::now();
    {
      auto g = std::move(store::store_lock(*store)).value();
      auto outcome = merge_sync_records(g.conn(), 1, entries, kNow * 1000, FolderSyncState{1, "Torvelle", 1, 1, "[]", "{}"});
      if (!outcome.ok()) state.SkipWithError(error_debug(outcome.error()).c_str());
    }
    ms.push_back(elapsed_ms(t0));
    heap_peak = std::max(heap_peak, sampler.stop() - heap_before);
    merge_peak = std::max(merge_peak, status_mb("VmHWM") - before);
  }
  report(state, ms);
  // The process as a whole (the libraries, the entries built here, the merge) and what the merge
  // added to what the process held when it began.
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_at_start_mb"] = input_rss;
  state.counters["merge_peak_mb"] = merge_peak;
  state.counters["merge_heap_peak_mb"] = heap_peak;
  state.counters["json_mb"] = static_cast<double>(json) / (1024.0 * 1024.0);
}

void BM_Sqlite3Shell(benchmark::State& state) {
  const auto json = dir() / "bench-statesync-merge.json";
  if (!std::filesystem::exists(json)) write_json(snapshot(), json);
  const auto script = dir() / "bench-statesync-merge.sql";
  if (FILE* out = std::fopen(script.c_str(), "w")) {
    std::fputs(("BEGIN IMMEDIATE;\n"
                "CREATE TEMP TABLE r AS SELECT value AS rec FROM json_each(readfile('" + json.string() + "'));\n"
                "INSERT INTO sync_entities (account_id, kind, key) SELECT rec ->> 'a', rec ->> 'k', rec ->> 'key' FROM r;\n"
                "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev) SELECT rec ->> 'a', rec ->> 'k', "
                "rec ->> 'key', f.key, f.value -> 'v', f.value ->> 'ts', f.value ->> 'd' FROM r, json_each(rec -> 'f') f;\n"
                "COMMIT;\n")
                   .c_str(),
               out);
    std::fclose(out);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto path = fresh_copy("bench-statesync-merge-shell.db");
    const std::string command = "sqlite3 '" + path.string() + "' < '" + script.string() + "' > /dev/null";
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    ms.push_back(elapsed_ms(t0));
    if (rc != 0) state.SkipWithError("sqlite3 failed");
  }
  report(state, ms);
}

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A merge of `entries` as the exchange runs it, in chunks each under a Store hold of its own, on
// the profile of `tickets` tickets in threads of `thread`. A probe thread takes the lock whenever it is free: the time it
// waits is time the merge held the lock. A window thread sends a command now and then, as a user
// clicking through the lists does: every 3 to 17 ms (in a fixed order) it asks for the lock, reads
// one ticket and lets go; the time from asking to holding is what the user waits. Reported: the
// longest single hold, the sum of the holds, the wall time, the merging thread's CPU time, and the
// median and longest wait of the window's commands (of all runs together).
void merge_in_chunks_timed(benchmark::State& state, const std::vector<SyncEntry>& entries, int tickets = kTickets,
                           int thread = 1) {
  std::vector<double> ms, longest, total, cpu, waits;
  for (auto _ : state) {
    auto path = fresh_copy("bench-statesync-merge-run.db", tickets, thread);
    store::Store st;
    store::store_put(st, std::move(store::open_store(path)).value());
    auto sstore = std::move(sync::SyncStore::begin(st)).value();
    std::atomic<bool> done{false};
    double hold_total = 0, hold_longest = 0;
    std::thread probe([&] {
      while (!done) {
        const auto t = Clock::now();
        if (auto g = store::store_lock(st); g.ok()) g->unlock();
        const double w = elapsed_ms(t);
        if (w > 0.02) {
          hold_total += w;
          hold_longest = std::max(hold_longest, w);
        }
        std::this_thread::yield();
      }
    });
    std::thread window([&] {
      for (std::int64_t i = 0; !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + i * 7 % 15));
        const auto t = Clock::now();
        auto g = store::store_lock(st);
        if (!g.ok()) continue;
        waits.push_back(elapsed_ms(t));
        (void)store::query_optional<std::string>(g->conn(), "SELECT subject FROM tickets WHERE id = ?1",
                                                 i % tickets + 1);
      }
    });
    const double cpu0 = thread_cpu_ms();
    const auto t0 = Clock::now();
    auto outcome =
        merge_sync_records_chunked(sstore, 1, entries, kNow * 1000, FolderSyncState{1, "Torvelle", 1, 1, "[]", "{}"});
    ms.push_back(elapsed_ms(t0));
    cpu.push_back(thread_cpu_ms() - cpu0);
    done = true;
    probe.join();
    window.join();
    longest.push_back(hold_longest);
    total.push_back(hold_total);
    if (!outcome.ok()) state.SkipWithError(error_debug(outcome.error()).c_str());
  }
  report(state, ms);
  std::sort(longest.begin(), longest.end());
  std::sort(total.begin(), total.end());
  std::sort(cpu.begin(), cpu.end());
  std::sort(waits.begin(), waits.end());
  state.counters["longest_hold_ms"] = longest.back();
  state.counters["hold_ms"] = total[total.size() / 2];
  state.counters["cpu_ms"] = cpu[cpu.size() / 2];
  if (!waits.empty()) {
    state.counters["window_wait_p50_ms"] = waits[waits.size() / 2];
    state.counters["window_wait_max_ms"] = waits.back();
    state.counters["window_commands"] = static_cast<double>(waits.size());
  }
}

// The first computer's snapshot merged in chunks.
void BM_MergeSnapshotInChunks(benchmark::State& state) { merge_in_chunks_timed(state, snapshot()); }

// The capture alone: a never-synced profile of that many tickets and threads merged with nothing
// incoming, so that all its time is the keying and recording of every local object: a computer's
// first exchange.
void BM_CaptureNeverSynced(benchmark::State& state) {
  merge_in_chunks_timed(state, {}, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

BENCHMARK(BM_MergeSnapshot)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSnapshotInChunks)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Shell)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureNeverSynced)
    ->Args({15000, 1})
    ->Args({15000, 8})
    ->Args({50000, 1})
    ->ArgNames({"tickets", "thread"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
