// Incremental sync of a busy inbox: an account whose INBOX received 20,000 new messages of mixed
// MIME since its last run, dated in the order they arrived (sync::corpus::Dates::InOrder),
// fetched by the incremental road in batches of 20, parsed, indexed and stored. Three
// measurements on one throwaway Dovecot on this machine:
//   SyncIncremental/InProcess   the account run called directly (wall time, peak RSS growth)
//   SyncIncremental/Headless    torvelle-headless: account_add, then sync_now after the mail
//                               arrived (wall time of that run, peak RSS of the process)
//   SyncIncremental/Mbsync      mbsync (isync) pulling the same 20,000 messages into a Maildir
// Each runs once (the setup dominates); the counters carry the figures:
//   ./build/bench/bench_sync_incremental --benchmark_counters_tabular=true
// SYNC_BENCH_MESSAGES overrides the count (default 20000). mbsync syncs every message file to
// disk by default (SyncIncremental/Mbsync); SyncIncremental/MbsyncNoFsync runs it with that off,
// in the same run on the same mailbox.
// The in-process run also reports its CPU time (its own, and its extraction children's, counted
// once they are waited for) and the longest Store hold, seen by a probe that takes the lock every
// millisecond (its longest wait; probe_realtime says whether it ran at a real-time priority, which
// keeps its own waits for a core out of the figure). The index task's merging runs beside it as
// in the program (SYNC_BENCH_MERGES=0 leaves it out). SYNC_BENCH_WINDOW_MS=20 adds a window that
// reads the account rows (what accounts_list answers) every 20 ms during the run: the p95 and
// longest answer time.
// SYNC_BENCH_ATTACHMENT_TEXT=0 turns the attachment-text search off for the in-process run, which
// leaves out the extraction children (one per batch with a PDF): what the rest of the run costs.
// SYNC_BENCH_INDEX_TRIGGERS=0 drops the insert triggers of the full-text and address indexes for
// the in-process run (its messages are then found by no search): what writing those costs. The
// counters log_copies and log_copies_in_commits count the copies of the write-ahead log into the
// database by the store's own thread and, when the log grew too long, inside a commit; pages_written,
// pages_missed and pages_spilled the store connection's pages written to the log, read because
// its cache did not hold them, and written before a commit because its cache was full. The
// stage counters say which stage of the batch pipeline bounds the run: fetch_s and
// fetch_wait_s the network thread fetching and waiting for a place in flight, prepare_s the
// reading of batches summed over the preparers, commit_s and commit_wait_s the committer storing
// and waiting for the next batch in order.
// SyncIncremental/Unchanged: a second run over an account of 10 folders holding 10,000 messages
// each (UNCHANGED_BENCH_MESSAGES per folder), all stored, nothing new: its wall time and the
// commands it sent (from Dovecot's raw log), of which STATUS.
// AccountsList/Idle reads the account rows of an idle profile of ACCOUNTS_BENCH_MESSAGES
// (default 300000) messages in 10 folders: the median of 20 reads.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/account_rows.h"
#include "imap/imap_settings.h"
#include "lib/json_fwd.h"
#include "platform/credential_store.h"
#include "attachment_text/extractor.h"
#include "index_merging.h"
#include "store/settings.h"
#include "runtime/clock.h"
#include "search/mail_index.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/wal_checkpoint.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/batch_pipeline.h"
#include "sync/headless_driver.h"
#include "sync/schedule.h"
#include "sync/sync_corpus.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

int message_count() {
  if (const char* v = std::getenv("SYNC_BENCH_MESSAGES")) return std::max(1, std::atoi(v));
  return 20000;
}

// One server for the whole run, stopped at exit, which removes its mail and configuration.
test::DovecotServer& server() {
  static test::DovecotServer s([] {
    test::DovecotOptions o;
    o.quota_messages = 1000000;
    o.quota_storage_kib = 64 * 1024 * 1024;
    o.extra_users = {{"inproc", "inproc-pass"}, {"headless", "headless-pass"}};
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

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Threads that watch the Store while a run goes on: a probe taking the lock every millisecond
// (its longest wait is the longest hold of anybody else) and, when asked, a window reading the
// account rows every `window_ms`. The probe runs at a real-time priority where the system lets
// it: at the default one its own waits for a core on two busy cores counted as holds.
class StoreWatch {
 public:
  StoreWatch(store::Store& st, int window_ms) : st_(st) {
    probe_ = std::thread([this] {
      sched_param realtime{};
      realtime.sched_priority = 1;
      realtime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
      while (!done_) {
        const auto t = Clock::now();
        if (auto g = store::store_lock(st_); g.ok()) g->unlock();
        longest_ = std::max(longest_, ms_since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    if (window_ms > 0) {
      window_ = std::thread([this, window_ms] {
        while (!done_) {
          std::this_thread::sleep_for(std::chrono::milliseconds(window_ms));
          const auto t = Clock::now();
          if (auto g = store::store_lock(st_); g.ok()) (void)api::account_rows_read(g->conn(), std::nullopt);
          answers_.push_back(ms_since(t));
        }
      });
    }
  }
  ~StoreWatch() { stop(); }
  void stop() {
    done_ = true;
    if (probe_.joinable()) probe_.join();
    if (window_.joinable()) window_.join();
  }
  double longest_hold_ms() const { return longest_; }
  bool probe_realtime() const { return realtime_; }
  const std::vector<double>& answers() const { return answers_; }

 private:
  store::Store& st_;
  std::atomic<bool> done_{false};
  double longest_ = 0;
  bool realtime_ = false;
  std::vector<double> answers_;
  std::thread probe_, window_;
};

using bench::IndexMerging;

int window_ms() {
  if (const char* v = std::getenv("SYNC_BENCH_WINDOW_MS")) return std::max(0, std::atoi(v));
  return 0;
}

std::string account_input(const std::string& user, const std::string& password) {
  Json in = {{"name", "Bench"},        {"email", user + "@example.com"}, {"username", user},
             {"password", password},   {"imapHost", "127.0.0.1"},        {"imapPort", server().imap_port()},
             {"imapSecurity", "none"}, {"smtpHost", "127.0.0.1"},        {"smtpPort", 25},
             {"smtpSecurity", "none"}};
  return in.dump();
}

// The store connection's page traffic: pages written to the log (at commits, or spilled from
// a full cache before one), and pages it had to read because its cache did not hold them.
struct PageCounts {
  long long written = 0, missed = 0, spilled = 0;
};

PageCounts page_counts(store::Connection& conn) {
  PageCounts c;
  int cur = 0, high = 0;
  if (sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_WRITE, &cur, &high, 0) == SQLITE_OK) c.written = cur;
  if (sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_MISS, &cur, &high, 0) == SQLITE_OK) c.missed = cur;
  if (sqlite3_db_status(conn.raw(), SQLITE_DBSTATUS_CACHE_SPILL, &cur, &high, 0) == SQLITE_OK) c.spilled = cur;
  return c;
}

void BM_InProcess(benchmark::State& state) {
  const int n = message_count();
  for (auto _ : state) {
    test::TempDir dir("torvelle-bench");
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
    store::Store st;
    store::store_put(st, std::move(conn).value());
    platform::set_credential_store(platform::make_memory_credential_store());
    {
      auto g = store::store_lock(st);
      (void)store::execute(g->conn(),
                           "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                           "smtp_host, smtp_port, smtp_security) VALUES (1, 'b', 'b@x', 'inproc', '127.0.0.1', ?1, "
                           "'none', '127.0.0.1', 25, 'none')",
                           server().imap_port());
    }
    (void)imap::credential_entry("imap-1")->set_password("inproc-pass");
    if (const char* v = std::getenv("SYNC_BENCH_INDEX_TRIGGERS"); v && std::string_view(v) == "0") {
      auto g = store::store_lock(st);
      auto r = g->conn().exec("DROP TRIGGER mail_index_insert; DROP TRIGGER address_index_insert");
      if (!r.ok()) throw std::runtime_error(error_display(r.error()));
    }
    if (const char* v = std::getenv("SYNC_BENCH_ATTACHMENT_TEXT"); v && std::string_view(v) == "0") {
      auto g = store::store_lock(st);
      (void)store::settings_set(g->conn(), "search.attachments", "0");
    }
    // The program's own extraction child, as torvelle-headless finds it beside itself: this
    // benchmark is no extraction child, and one started in its place failed every document.
    attachment_text::set_default_extractor_executable(std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-extract");
    SyncState sync_state;
    sync::SchedulerShared shared;
    sync_run::account_sync_run(st, sync_state, shared, 1, false, {});  // the last run: an empty inbox
    fill_inbox("inproc", n);

    reset_peak_rss();
    const double rss_before = current_rss_mib();
    const double cpu0 = cpu_seconds();
    const double children0 = cpu_seconds(RUSAGE_CHILDREN);
    PageCounts pages_before;
    {
      auto g = store::store_lock(st);
      pages_before = page_counts(g->conn());
    }
    StoreWatch watch(st, window_ms());
    std::optional<IndexMerging> merging(std::in_place, st, "SYNC_BENCH_MERGES");
    const sync::PipelineTimes stages_before = sync::pipeline_times();
    const auto t0 = Clock::now();
    sync_run::account_sync_run(st, sync_state, shared, 1, false, {});
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const sync::PipelineTimes stages = sync::pipeline_times();
    merging.reset();
    watch.stop();
    state.counters["fetch_s"] = stages.fetch_s - stages_before.fetch_s;
    state.counters["fetch_wait_s"] = stages.fetch_wait_s - stages_before.fetch_wait_s;
    state.counters["prepare_s"] = stages.prepare_s - stages_before.prepare_s;
    state.counters["commit_s"] = stages.commit_s - stages_before.commit_s;
    state.counters["commit_wait_s"] = stages.commit_wait_s - stages_before.commit_wait_s;
    state.counters["cpu_s"] = cpu_seconds() - cpu0;
    state.counters["children_cpu_s"] = cpu_seconds(RUSAGE_CHILDREN) - children0;
    state.counters["longest_hold_ms"] = watch.longest_hold_ms();
    state.counters["probe_realtime"] = watch.probe_realtime() ? 1 : 0;
    if (!watch.answers().empty()) {
      state.counters["window_p95_ms"] = percentile(watch.answers(), 0.95);
      state.counters["window_max_ms"] = percentile(watch.answers(), 1.0);
      state.counters["window_calls"] = static_cast<double>(watch.answers().size());
    }
    auto g = store::store_lock(st);
    auto stored = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages");
    state.counters["messages"] = static_cast<double>(stored.ok() ? *stored : -1);
    const PageCounts pages = page_counts(g->conn());
    state.counters["pages_written"] = static_cast<double>(pages.written - pages_before.written);
    state.counters["pages_missed"] = static_cast<double>(pages.missed - pages_before.missed);
    state.counters["pages_spilled"] = static_cast<double>(pages.spilled - pages_before.spilled);
    if (auto log = g->conn().checkpointer()) {
      state.counters["log_copies"] = static_cast<double>(log->background_passes());
      state.counters["log_copies_in_commits"] = static_cast<double>(log->inline_passes());
    }
    state.counters["wall_s"] = seconds;
    state.counters["msgs_per_s"] = static_cast<double>(n) / seconds;
    state.counters["peak_rss_growth_mib"] = peak_rss_mib() - rss_before;
    g->unlock();
    store::store_take(st);
  }
}
BENCHMARK(BM_InProcess)->Name("SyncIncremental/InProcess")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- torvelle-headless ------------------------------------------------------------------

void BM_Headless(benchmark::State& state) {
  if (!std::filesystem::exists(sync::headless::binary())) {
    state.SkipWithError("torvelle-headless is not built");
    return;
  }
  const int n = message_count();
  for (auto _ : state) {
    test::TempDir dir("torvelle-bench-headless");
    sync::headless::Child child(dir.path());
    // The account's first run (an empty inbox): account_add announces once, the run twice.
    child.mark();
    auto added =
        child.call(1, "account_add", Json::parse(R"({"input": )" + account_input("headless", "headless-pass") + "}"));
    if (!added || !added->contains("ok")) {
      state.SkipWithError("account_add failed");
      return;
    }
    child.wait_mail_changed(3);
    fill_inbox("headless", n);

    child.mark();
    const auto t0 = Clock::now();
    child.call(2, "sync_now");
    child.wait_mail_changed(2, std::chrono::seconds(3600));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::int64_t total = -1;
    if (auto list = child.call(3, "accounts_list"); list && list->contains("ok")) {
      for (const auto& f : (*list)["ok"][0]["folders"]) {
        if (f["path"] == "INBOX") total = f["total"].get<std::int64_t>();
      }
    }
    auto [status, usage] = child.finish();
    (void)status;
    state.counters["messages"] = static_cast<double>(total);
    state.counters["wall_s"] = seconds;
    state.counters["msgs_per_s"] = static_cast<double>(n) / seconds;
    state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["cpu_s"] = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
}
BENCHMARK(BM_Headless)->Name("SyncIncremental/Headless")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
BENCHMARK_CAPTURE(BM_Mbsync, fsync, true)
    ->Name("SyncIncremental/Mbsync")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Mbsync, no_fsync, false)
    ->Name("SyncIncremental/MbsyncNoFsync")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- an unchanged second run ---------------------------------------------------------------

void BM_Unchanged(benchmark::State& state) {
  int per_folder = 10000;
  if (const char* v = std::getenv("UNCHANGED_BENCH_MESSAGES")) per_folder = std::max(1, std::atoi(v));
  constexpr int kFolders = 10;
  test::DovecotOptions o;
  o.quota_messages = 10000000;
  o.quota_storage_kib = 64 * 1024 * 1024;
  o.special_use_folders = false;
  o.rawlog = true;
  test::DovecotServer dovecot(o);
  for (int f = 0; f < kFolders; ++f) {
    const std::string box = f == 0 ? "INBOX" : "Folder" + std::to_string(f);
    if (f > 0) (void)dovecot.create_mailbox(box);
    for (int from = 0; from < per_folder; from += 1000) {
      std::vector<std::string> batch;
      for (int i = from; i < std::min(per_folder, from + 1000); ++i) {
        batch.push_back("From: a@example.org\r\nTo: b@example.org\r\nSubject: m" + std::to_string(i) +
                        "\r\nMessage-ID: <" + box + "." + std::to_string(i) + "@example.org>\r\n\r\nbody\r\n");
      }
      auto r = dovecot.append_messages(box, batch);
      if (!r.ok()) throw std::runtime_error(error_display(r.error()));
    }
  }
  test::TempDir dir("torvelle-bench-unchanged");
  auto conn = store::open_store(dir / "quillmar.db");
  if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
  store::Store st;
  store::store_put(st, std::move(conn).value());
  platform::set_credential_store(platform::make_memory_credential_store());
  {
    auto g = store::store_lock(st);
    (void)store::execute(g->conn(),
                         "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                         "smtp_host, smtp_port, smtp_security) VALUES (1, 'b', 'b@x', ?2, '127.0.0.1', ?1, "
                         "'none', '127.0.0.1', 25, 'none')",
                         dovecot.imap_port(), dovecot.user());
  }
  (void)imap::credential_entry("imap-1")->set_password(dovecot.password());
  SyncState sync_state;
  sync::SchedulerShared shared;
  sync_run::account_sync_run(st, sync_state, shared, 1, false, {});  // the first run lists the folders
  {
    auto g = store::store_lock(st);
    (void)store::execute(g->conn(), "UPDATE folders SET mode = 'full', explicit = 1 WHERE account_id = 1 AND selectable = 1");
  }
  sync_run::account_sync_run(st, sync_state, shared, 1, false, {});  // the newest of every folder
  {
    // The rest of every folder as a finished history load leaves it.
    auto g = store::store_lock(st);
    (void)store::execute(g->conn(),
                         "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                         "INSERT OR IGNORE INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, "
                         "to_addrs, date, preview, body_text, body_html, has_body, threaded, rules_done) "
                         "SELECT f.id, k.i, 'x' || f.id || '.' || k.i, 's', '', 'a@x', '', k.i, '', 'body', '', 1, 1, "
                         "1 FROM folders f, k WHERE f.account_id = 1 AND f.uidvalidity IS NOT NULL",
                         per_folder);
    (void)store::execute(g->conn(), "UPDATE folders SET oldest_uid = 1, history_done = 1 WHERE account_id = 1");
  }
  const std::size_t log_before = dovecot.imap_rawlog().size();
  for (auto _ : state) {
    const auto t0 = Clock::now();
    sync_run::account_sync_run(st, sync_state, shared, 1, false, {});
    state.counters["wall_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the session's log is written at its end
  const std::string log = dovecot.imap_rawlog().substr(log_before);
  std::size_t commands = 0, status = 0;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    const std::string_view line(log.data() + at, end - at);
    const auto space = line.find(' ');
    if (space != std::string_view::npos && space > 0 && line.substr(0, space).find_first_not_of(
                                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.") ==
                                                             std::string_view::npos) {
      ++commands;
      if (line.substr(space + 1).starts_with("STATUS")) ++status;
    }
    at = end + 1;
  }
  auto g = store::store_lock(st);
  auto stored = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages WHERE uid > 0");
  state.counters["messages"] = static_cast<double>(stored.ok() ? *stored : -1);
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["status_commands"] = static_cast<double>(status);
  g->unlock();
  store::store_take(st);
}
BENCHMARK(BM_Unchanged)->Name("SyncIncremental/Unchanged")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the account rows of an idle profile ------------------------------------------------

void BM_AccountsIdle(benchmark::State& state) {
  int n = 300000;
  if (const char* v = std::getenv("ACCOUNTS_BENCH_MESSAGES")) n = std::max(1, std::atoi(v));
  test::TempDir dir("torvelle-bench-accounts");
  auto conn = store::open_store(dir / "quillmar.db");
  if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
  auto& c = conn.value();
  (void)store::execute(c,
                       "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                       "smtp_host, smtp_port, smtp_security) VALUES (1, 'b', 'b@x', 'u', '127.0.0.1', 143, 'none', "
                       "'127.0.0.1', 25, 'none')");
  (void)store::execute(c,
                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10) "
                       "INSERT INTO folders (id, account_id, path, name, delimiter, role, mode) SELECT i, 1, "
                       "CASE i WHEN 1 THEN 'INBOX' ELSE 'F' || i END, 'F' || i, '/', CASE i WHEN 1 THEN 'inbox' END, "
                       "'full' FROM k");
  // Wide rows as a synced mailbox has them: a body of a few kilobytes each.
  (void)c.exec("BEGIN");
  (void)store::execute(c,
                       "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
                       "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                       "date, seen, flagged, size, preview, body_text, body_html, has_body, threaded, rules_done) "
                       "SELECT 1 + i % 10, i, 'm' || i, 's' || i, '', 'a@x', '', i, i % 7 != 0, i % 50 = 0, "
                       "5000 + i % 3000, '', hex(zeroblob(1500)), '', 1, 1, 1 FROM k",
                       n);
  (void)c.exec("COMMIT");
  auto stored = store::query_one<std::int64_t>(c, "SELECT count(*) FROM messages");
  std::vector<double> times;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      const auto t = Clock::now();
      auto rows = api::account_rows_read(c, std::nullopt);
      times.push_back(ms_since(t));
      if (!rows.ok()) state.SkipWithError("account rows failed");
    }
  }
  state.counters["messages"] = static_cast<double>(stored.ok() ? *stored : -1);
  state.counters["median_ms"] = percentile(times, 0.5);
  state.counters["p95_ms"] = percentile(times, 0.95);
}
BENCHMARK(BM_AccountsIdle)->Name("AccountsList/Idle")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
