// History loading of a large INBOX: 20,000 messages on a throwaway Dovecot on this machine, the
// newest 200 stored as a first sync leaves them. Two measurements:
//   HistoryLoad/InProcess  the whole-folder history load (headers, bodies deferred), then the
//                          background body loader; wall time of each phase and in total, peak RSS
//                          growth. The body loader pauses 300 ms after every batch of 200
//                          messages: pauses_s is what those pauses cost.
//   HistoryLoad/Mbsync     mbsync (isync) pulling the same mailbox into a Maildir in the same run
// Each runs once (the setup dominates); the counters carry the figures:
//   ./build/bench/bench_history_load --benchmark_counters_tabular=true
// HISTORY_BENCH_MESSAGES overrides the count (default 20000); HistoryLoad/MbsyncNoFsync runs
// mbsync once more without its fsync of every message file. The in-process run also reports its
// CPU time (its own, and its extraction children's) and the longest Store hold, seen by a probe
// taking the lock every millisecond (its longest wait). The index task's merging runs beside it
// as in the program (HISTORY_BENCH_MERGES=0 leaves it out).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "attachment_text/extractor.h"
#include "index_merging.h"
#include "runtime/clock.h"
#include "search/mail_index.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/body_loader.h"
#include "sync/history_load.h"
#include "sync/sync_corpus.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

int message_count() {
  if (const char* v = std::getenv("HISTORY_BENCH_MESSAGES")) return std::max(1, std::atoi(v));
  return 20000;
}

// One server for the whole run, stopped at exit, which removes its mail and configuration.
test::DovecotServer& server() {
  static test::DovecotServer s([] {
    test::DovecotOptions o;
    o.quota_messages = 1000000;
    o.quota_storage_kib = 64 * 1024 * 1024;
    o.extra_users = {{"inproc", "inproc-pass"}, {"history", "history-pass"}};
    return o;
  }());
  return s;
}

void fill_inbox(const std::string& user, int count) {
  constexpr int kChunk = 500;
  for (int from = 0; from < count; from += kChunk) {
    std::vector<std::string> batch;
    for (int i = from; i < std::min(count, from + kChunk); ++i) {
      batch.push_back(sync::corpus::message(i, "tester@example.com", sync::corpus::Dates::InOrder));
    }
    auto r = server().append_messages("INBOX", batch, {}, user);
    if (!r.ok()) throw std::runtime_error(error_display(r.error()));
  }
}

// Peak resident size since the last reset, in MiB (VmHWM of /proc/self/status).
double peak_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
double current_rss_mib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double cpu_seconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using bench::IndexMerging;

void BM_InProcess(benchmark::State& state) {
  const int n = message_count();
  constexpr int kStored = 200;
  for (auto _ : state) {
    test::TempDir dir("torvelle-bench-history");
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
    store::Store st;
    store::store_put(st, std::move(conn).value());
    fill_inbox("inproc", n);
    auto status = server().status("INBOX", "inproc");
    if (!status.ok()) throw std::runtime_error(error_display(status.error()));
    {
      auto g = store::store_lock(st);
      (void)store::execute(g->conn(),
                           "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                           "smtp_host, smtp_port, smtp_security, last_sync) VALUES (1, 'b', 'b@x', 'inproc', "
                           "'127.0.0.1', ?1, 'none', '127.0.0.1', 25, 'none', 1)",
                           server().imap_port());
      (void)store::execute(g->conn(),
                           "INSERT INTO folders (id, account_id, path, name, delimiter, role, mode, uidvalidity, "
                           "last_uid, oldest_uid, status_messages) VALUES (1, 1, 'INBOX', 'INBOX', '/', 'inbox', "
                           "'full', ?1, ?2, ?3, ?2)",
                           static_cast<std::int64_t>(status->uid_validity), n, n - kStored + 1);
      for (int uid = n - kStored + 1; uid <= n; ++uid) {
        (void)store::execute(g->conn(),
                             "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, "
                             "to_addrs, date, preview, body_text, body_html, has_body, rules_done, threaded) "
                             "VALUES (1, ?1, ?2, 's', '', 'a@x', '', 0, '', '', '', 1, 1, 1)",
                             uid, "stored-" + std::to_string(uid));
      }
    }
    // The program's own extraction child, as torvelle-headless finds it beside itself: this
    // benchmark is no extraction child, and one started in its place failed every document.
    attachment_text::set_default_extractor_executable(std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-extract");
    reset_peak_rss();
    const double rss_before = current_rss_mib();
    const double cpu0 = cpu_seconds();
    const double children0 = cpu_seconds(RUSAGE_CHILDREN);
    std::atomic<bool> done{false};
    double longest_ms = 0;
    std::thread probe([&] {
      while (!done) {
        const auto t = Clock::now();
        if (auto g = store::store_lock(st); g.ok()) g->unlock();
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::optional<IndexMerging> merging(std::in_place, st, "HISTORY_BENCH_MERGES");
    const auto t0 = Clock::now();
    auto report = sync::folder_history_load(st, {1}, "inproc-pass",
                                            sync::history_load_options(sync::HistoryProfile::LoadAll), 1);
    const auto t1 = Clock::now();
    if (!report.ok()) throw std::runtime_error(error_display(report.error()));
    sync::BodyLoadOptions options;
    std::int64_t batches = 0;
    {
      auto g = store::store_lock(st);
      auto pending = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages WHERE body_pending = 1");
      batches = pending.ok() ? (*pending + 199) / 200 : 0;
    }
    Status bodies = sync::account_bodies_load("inproc-pass", 1, st, options);
    const auto t2 = Clock::now();
    merging.reset();
    done = true;
    probe.join();
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["children_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN) - children0;
    state.counters["longest_hold_ms"] = longest_ms;
    if (!bodies.ok()) throw std::runtime_error(error_display(bodies.error()));
    auto g = store::store_lock(st);
    auto with_body = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages WHERE has_body = 1");
    state.counters["loaded"] = static_cast<double>(report->loaded);
    state.counters["bodies"] = static_cast<double>(with_body.ok() ? *with_body : -1);
    state.counters["headers_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["bodies_s"] = std::chrono::duration<double>(t2 - t1).count();
    state.counters["total_s"] = std::chrono::duration<double>(t2 - t0).count();
    state.counters["pauses_s"] = static_cast<double>(batches) * 0.3;
    state.counters["peak_rss_growth_mib"] = peak_rss_mib() - rss_before;
    g->unlock();
    store::store_take(st);
  }
}
BENCHMARK(BM_InProcess)->Name("HistoryLoad/InProcess")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- mbsync ------------------------------------------------------------------------------

void BM_Mbsync(benchmark::State& state, bool fsync) {
  const int n = message_count();
  for (auto _ : state) {
    test::TempDir dir("torvelle-bench-mbsync");
    // Its own mailbox with the same messages, so this runs alone too.
    static bool filled = false;
    if (!filled) {
      auto st = server().status("INBOX");
      if (!st.ok() || st->messages < static_cast<std::uint32_t>(n)) fill_inbox("", n);
      filled = true;
    }
    const auto maildir = dir / "mail";
    std::filesystem::create_directories(maildir);
    const auto conf = dir / "mbsyncrc";
    std::ofstream(conf) << "FSync " << (fsync ? "yes" : "no")
                        << "\n\nIMAPAccount bench\nHost 127.0.0.1\nPort " << server().imap_port() << "\nUser "
                        << server().user() << "\nPass " << server().password()
                        << "\nSSLType None\nAuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
                           "MaildirStore local\nPath "
                        << maildir.string() << "/\nInbox " << (maildir / "INBOX").string()
                        << "\n\nChannel inbox\nFar :remote:INBOX\nNear :local:INBOX\nCreate Near\nSync Pull\n"
                           "SyncState *\n";
    const auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execlp("mbsync", "mbsync", "-q", "-c", conf.c_str(), "inbox", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("mbsync failed");
    std::size_t files = 0;
    for (const char* sub : {"new", "cur"}) {
      for (const auto& e : std::filesystem::directory_iterator(maildir / "INBOX" / sub)) files += e.is_regular_file();
    }
    state.counters["messages"] = static_cast<double>(files);
    state.counters["wall_s"] = seconds;
    state.counters["msgs_per_s"] = static_cast<double>(n) / seconds;
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["cpu_s"] = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
}
BENCHMARK_CAPTURE(BM_Mbsync, fsync, true)->Name("HistoryLoad/Mbsync")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Mbsync, no_fsync, false)
    ->Name("HistoryLoad/MbsyncNoFsync")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
