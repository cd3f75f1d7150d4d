// apply_rule on a large INBOX: a throwaway Dovecot account whose INBOX holds 20,000 messages, of
// which 5,000 come from the partner's domain; a domain rule moves them to Archive, run once
// through tool_dispatch as an agent calls it. Beside it, the server's own move of the same 5,000
// messages of a second user's identical INBOX (`doveadm move`), the floor a client can approach.
// One run (the setup dominates); the counters carry the figures:
//   ./build/bench/bench_mcp_apply_rule --benchmark_counters_tabular=true
// tool_ms     wall time of the apply_rule call
// doveadm_ms  wall time of doveadm move on the copy
// imap_cmds   IMAP commands the call sent after login (Dovecot's raw log)
// hold_ms     the longest wait of a thread that takes the Store lock every millisecond meanwhile,
//             which is at least the longest single hold of the lock by the call
// moved       messages the call reports moved
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mcp/tools/dispatch.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

constexpr int kMessages = 20000;
constexpr int kPartnerEvery = 4;  // every fourth message: 5,000 of 20,000

std::string from_of(int i) { return i % kPartnerEvery == 0 ? "p" + std::to_string(i) + "@partner.example" : "k@klient.example"; }

std::size_t commands_in(const std::string& rawlog) {
  std::size_t n = 0;
  std::istringstream in(rawlog);
  for (std::string line; std::getline(in, line);) {
    // Client lines start with a tag; continuation lines of literals and DONE do not count.
    if (!line.empty() && line.find(' ') != std::string::npos && line.rfind("DONE", 0) != 0) ++n;
  }
  return n;
}

void BM_ApplyRule(benchmark::State& state) {
  test::DovecotOptions options;
  options.quota_messages = 1000000;
  options.quota_storage_kib = 64 * 1024 * 1024;
  options.extra_users = {{"copy", "copy-pass"}};
  options.rawlog = true;
  test::DovecotServer server(options);
  std::vector<std::string> raw;
  raw.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    raw.push_back("From: <" + from_of(i) + ">\r\nSubject: m" + std::to_string(i) + "\r\nMessage-ID: <m" +
                  std::to_string(i) + "@x>\r\n\r\nx\r\n");
  }
  auto uids = server.append_messages("INBOX", raw);
  auto copy_uids = server.append_messages("INBOX", raw, {}, "copy");
  if (!uids.ok() || uids->size() != static_cast<std::size_t>(kMessages) || !copy_uids.ok() ||
      !server.create_mailbox("Archive").ok() || !server.create_mailbox("Archive", "copy").ok()) {
    state.SkipWithError("could not fill the mailboxes");
    return;
  }

  test::TempDir dir("torvelle-bench-apply-rule");
  store::Store store;
  {
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) {
      state.SkipWithError("no database");
      return;
    }
    store::store_put(store, std::move(conn).value());
  }
  {
    auto g = store::store_lock(store);
    auto& c = g->conn();
    (void)store::execute(c,
                         "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                         "smtp_host, smtp_port, smtp_security) VALUES (1, 'a', 'biuro@example.com', ?1, '127.0.0.1', "
                         "?2, 'none', 'h', 25, 'none')",
                         server.user(), server.imap_port());
    (void)c.exec(
        "INSERT INTO folders (id, account_id, path, name, delimiter, role, mode, watch) VALUES "
        "(1, 1, 'INBOX', 'INBOX', '/', 'inbox', 'full', 1), (2, 1, 'Archive', 'Archive', '/', 'archive', 'off', 0);"
        "INSERT INTO rules (id, account_id, field, pattern, move_to, position) VALUES "
        "(1, 1, 'domain', 'partner.example', 2, 1)");
    auto tx = store::begin_transaction(c);
    for (int i = 0; i < kMessages; ++i) {
      (void)store::execute(c,
                           "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, "
                           "date, preview, body_text, body_html, has_body, threaded, rules_done) "
                           "VALUES (1, ?1, ?2, ?3, '', ?4, 'biuro@example.com', ?5, '', 'x', '', 1, 1, 1)",
                           (*uids)[static_cast<std::size_t>(i)], "<m" + std::to_string(i) + "@x>",
                           "m" + std::to_string(i), from_of(i), 1780000000 + i);
    }
    (void)tx->commit();
  }
  test::RecordingToolHost host(store);
  host.passwords = [&](std::int64_t) -> Result<std::string> { return server.password(); };
  const auto before_log = server.imap_rawlog().size();

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    Clock::duration longest{};
    std::thread prober([&] {
      while (!stop.load()) {
        const auto t0 = Clock::now();
        { auto g = store::store_lock(store); }
        longest = std::max(longest, Clock::now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto t0 = Clock::now();
    auto r = mcp::tools::tool_dispatch(host, *mcp::tools::tool_find("apply_rule"), Json{{"rule_id", 1}});
    const auto t1 = Clock::now();
    stop = true;
    prober.join();
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    const auto d0 = Clock::now();
    auto moved = server.doveadm({"move", "-u", "copy", "Archive", "mailbox", "INBOX", "header", "From",
                                 "partner.example"});
    const auto d1 = Clock::now();
    if (!moved.ok()) state.SkipWithError("doveadm move failed");
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.counters["tool_ms"] = ms(t1 - t0);
    state.counters["doveadm_ms"] = ms(d1 - d0);
    state.counters["hold_ms"] = ms(longest);
    state.counters["imap_cmds"] = static_cast<double>(commands_in(server.imap_rawlog().substr(before_log)));
    state.counters["moved"] = r.value()["result"]["moved"].get<double>();
  }
  store::store_take(store);
}

BENCHMARK(BM_ApplyRule)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
