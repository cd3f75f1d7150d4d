// Incremental sync of a busy inbox: an account whose INBOX received 20,000 new messages of mixed
// MIME since its last run, fetched by the incremental road in batches of 20, parsed, indexed and
// stored. Three measurements on one throwaway Dovecot on this machine:
//   SyncIncremental/InProcess   the account run called directly (wall time, peak RSS growth)
//   SyncIncremental/Headless    torvelle-headless: account_add, then sync_now after the mail
//                               arrived (wall time of that run, peak RSS of the process)
//   SyncIncremental/Mbsync      mbsync (isync) pulling the same 20,000 messages into a Maildir
// Each runs once (the setup dominates); the counters carry the figures:
//   ./build/bench/bench_sync_incremental --benchmark_counters_tabular=true
// SYNC_BENCH_MESSAGES overrides the count (default 20000). mbsync syncs every message file to
// disk by default; SYNC_BENCH_MBSYNC_FSYNC=no turns that off for comparison.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "imap/imap_settings.h"
#include "lib/json_fwd.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/account_run.h"
#include "sync/headless_driver.h"
#include "sync/schedule.h"
#include "sync/sync_corpus.h"
#include "sync/sync_state.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

int message_count() {
  if (const char* v = std::getenv("SYNC_BENCH_MESSAGES")) return std::max(1, std::atoi(v));
  return 20000;
}

test::DovecotServer& server() {
  static test::DovecotServer* s = [] {
    test::DovecotOptions o;
    o.quota_messages = 1000000;
    o.quota_storage_kib = 64 * 1024 * 1024;
    o.extra_users = {{"inproc", "inproc-pass"}, {"headless", "headless-pass"}};
    return new test::DovecotServer(o);
  }();
  return *s;
}

void fill_inbox(const std::string& user, int count) {
  constexpr int kChunk = 500;
  for (int from = 0; from < count; from += kChunk) {
    std::vector<std::string> batch;
    for (int i = from; i < std::min(count, from + kChunk); ++i) batch.push_back(sync::corpus::message(i));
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

std::string account_input(const std::string& user, const std::string& password) {
  Json in = {{"name", "Bench"},        {"email", user + "@example.com"}, {"username", user},
             {"password", password},   {"imapHost", "127.0.0.1"},        {"imapPort", server().imap_port()},
             {"imapSecurity", "none"}, {"smtpHost", "127.0.0.1"},        {"smtpPort", 25},
             {"smtpSecurity", "none"}};
  return in.dump();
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
    SyncState sync_state;
    sync::SchedulerShared shared;
    sync::account_sync_run(st, sync_state, shared, 1, false, {});  // the last run: an empty inbox
    fill_inbox("inproc", n);

    reset_peak_rss();
    const double rss_before = current_rss_mib();
    const auto t0 = Clock::now();
    sync::account_sync_run(st, sync_state, shared, 1, false, {});
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    auto g = store::store_lock(st);
    auto stored = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages");
    state.counters["messages"] = static_cast<double>(stored.ok() ? *stored : -1);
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
  }
}
BENCHMARK(BM_Headless)->Name("SyncIncremental/Headless")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- mbsync ------------------------------------------------------------------------------

void BM_Mbsync(benchmark::State& state) {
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
    const char* fsync = std::getenv("SYNC_BENCH_MBSYNC_FSYNC");
    std::ofstream(conf) << "FSync " << (fsync && std::string_view(fsync) == "no" ? "no" : "yes")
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
  }
}
BENCHMARK(BM_Mbsync)->Name("SyncIncremental/Mbsync")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
