// Marks on many messages and their push: message_flags_set marks every message of an INBOX of
// 10,000 or 100,000 messages read (one transaction, one job per message), then push_flag_jobs
// carries the jobs to a throwaway Dovecot on this machine (one SELECT, UID STORE in chunks of
// 1000 UIDs). Each size runs once (the setup dominates); the counters carry the figures:
//   ./build/bench/bench_flag_push --benchmark_counters_tabular=true
// set_ms      wall time of message_flags_set over all messages
// push_ms     wall time of push_flag_jobs
// lock_ms     the longest single hold of the Store lock during the push
// stores      UID STORE commands sent
#include "sync/flags/flag_push.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "imap/imap_session.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/flags/flag_jobs.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FlagPush(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  test::DovecotOptions options;
  options.quota_messages = 1000000;
  options.quota_storage_kib = 64 * 1024 * 1024;
  test::DovecotServer server(options);
  std::vector<std::string> raw;
  raw.reserve(count);
  for (std::size_t i = 0; i < count; ++i) raw.push_back("Subject: m" + std::to_string(i) + "\r\n\r\nx\r\n");
  auto uids = server.append_messages("INBOX", raw);
  if (!uids.ok() || uids->size() != count) {
    state.SkipWithError("could not fill the INBOX");
    return;
  }

  test::TempDir dir("torvelle-bench-flags");
  store::Store store;
  {
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) {
      state.SkipWithError("no database");
      return;
    }
    store::store_put(store, std::move(conn).value());
  }
  std::vector<std::int64_t> ids;
  {
    auto g = store::store_lock(store);
    auto& c = g->conn();
    (void)store::execute(c,
                         "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                         "smtp_host, smtp_port, smtp_security) VALUES (1, 'a', 'a@x', ?1, '127.0.0.1', ?2, 'none', "
                         "'h', 25, 'none')",
                         server.user(), server.imap_port());
    (void)c.exec(
        "INSERT INTO folders (id, account_id, path, name, delimiter, role) VALUES (1, 1, 'INBOX', 'INBOX', "
        "'/', 'inbox')");
    auto tx = store::begin_transaction(c);
    for (std::uint32_t uid : *uids) {
      (void)store::execute(c,
                           "INSERT INTO messages (folder_id, uid, subject, from_name, from_addr, to_addrs, date, "
                           "preview, body_text, body_html) VALUES (1, ?1, '', '', '', '', 0, '', '', '')",
                           uid);
      ids.push_back(c.last_insert_rowid());
    }
    (void)tx->commit();
  }

  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      auto g = store::store_lock(store);
      auto r = sync::message_flags_set(g->conn(), ids, {.seen = true});
      if (!r.ok()) state.SkipWithError("message_flags_set failed");
    }
    const auto t1 = Clock::now();
    auto session = imap::imap_connect({"127.0.0.1", server.imap_port(), "none", server.user()}, server.password(), 1);
    if (!session.ok()) {
      state.SkipWithError("no session");
      break;
    }
    auto sync_store = sync::SyncStore::begin(store);
    sync::FlagPushStats stats;
    const auto t2 = Clock::now();
    auto pushed = sync::push_flag_jobs(1, *sync_store, *session, &stats);
    const auto t3 = Clock::now();
    (void)imap::imap_logout(*session);
    if (!pushed.ok() || static_cast<std::size_t>(*pushed) != count) state.SkipWithError("push incomplete");
    state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
    state.counters["set_ms"] = ms(t1 - t0);
    state.counters["push_ms"] = ms(t3 - t2);
    state.counters["lock_ms"] = ms(stats.longest_lock_hold);
    state.counters["stores"] = static_cast<double>(stats.store_commands);
  }
  store::store_take(store);
}

BENCHMARK(BM_FlagPush)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
