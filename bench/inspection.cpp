// Message inspection on a large profile.
// spoof_check: 300,000 messages from 20,000 senders, 5,000 of them in Sent, 2,000 contacts and 200
// companies; the whole check runs under the Store lock, so its wall time is how long the lock is
// held while the reading pane opens a message.
// Duplicate scan at the end of a sync: 300 tickets of one client, each compared with the 200
// newest open tickets of that client, in the steps the sync runs it in.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspection/duplicates.h"
#include "runtime/fake_clock.h"
#include "inspection/spoof/spoof_check.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle;

constexpr int kMessages = 300000;
constexpr int kSenders = 20000;
constexpr int kSent = 5000;
constexpr int kClients = 2000;
constexpr int kClientTickets = 500;
constexpr std::int64_t kBase = 1'750'000'000;

std::string n_rows(int count) {
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count - 1) +
         ") ";
}

struct Profile {
  torvelle::test::TempDir dir{"bench-inspection"};
  store::Store store;
  std::string error;

  Profile() {
    auto opened = store::open_store(dir / "profile.db");
    if (!opened.ok()) {
      error = error_debug(opened.error());
      return;
    }
    store::Connection conn = std::move(opened).value();
    const std::string n = std::to_string(kSenders);
    // Bodies of about 1 KB, so that a query reading every message row pays for the wide rows.
    const std::string sql =
        "BEGIN;"
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'p', 'i', 993, 'tls', 's', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
        "(2, 1, 'Sent', 'Sent', 'sent');" +
        n_rows(200) +
        "INSERT INTO companies (id, name, domains, created_at, updated_at) "
        "SELECT i + 1, 'Firma ' || i, '[\"klient' || i || '.example\"]', 0, 0 FROM n;" +
        n_rows(kClients) +
        "INSERT INTO clients (id, email, name, domain, company_id, added) SELECT i + 1, 's' || i || '@klient' || "
        "(i % 200) || '.example', 'Anna Nowak' || i, 'klient' || (i % 200) || '.example', i % 200 + 1, 1 FROM n;" +
        n_rows(kMessages - kSent) +
        "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, outgoing, "
        "preview, body_text, body_html) SELECT 1, i + 1, 1, 'Sprawa ' || i, 'Nadawca ' || (i % " + n +
        "), 's' || (i % " + n + ") || '@klient' || (i % 200) || '.example', 'pomoc@firma.example', " +
        std::to_string(kBase) + " + i * 60, 0, 'Treść', substr(hex(zeroblob(512)), 1, 1024), '' FROM n;" +
        n_rows(kSent) +
        "INSERT INTO messages (folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
        "outgoing, preview, body_text, body_html) SELECT 2, i + 1, 1, 'Re: Sprawa ' || i, 'Pomoc', "
        "'pomoc@firma.example', 's' || (i % " + n + ") || '@klient' || (i % 200) || '.example', 'kierownik@firma.example', " +
        std::to_string(kBase) + " + i * 60, 1, 'Treść', substr(hex(zeroblob(512)), 1, 1024), '' FROM n;"
        // The message under check: a look-alike of a known company domain with a failed DMARC.
        "INSERT INTO messages (id, folder_id, uid, threaded, subject, from_name, from_addr, to_addrs, date, outgoing, "
        "preview, body_text, body_html) VALUES (999999, 1, 999999, 1, 'Faktura', 'Anna Nowak7', "
        "'anna@klientl7.example', 'pomoc@firma.example', " + std::to_string(kBase + kMessages * 60) +
        ", 0, '', '', '');"
        "INSERT INTO message_auth (message_id, reply_to, auth) VALUES (999999, '', "
        "'mx.firma.example; dmarc=fail header.from=klientl7.example; spf=fail smtp.mailfrom=klientl7.example');"
        "COMMIT;";
    if (auto st = conn.exec(sql); !st.ok()) {
      error = error_debug(st.error());
      return;
    }
    store::store_put(store, std::move(conn));
  }
};

void BM_SpoofCheck(benchmark::State& state) {
  static Profile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  std::size_t warnings = 0;
  for (auto _ : state) {
    auto r = spoof::spoof_check(p.store, 999999);
    if (!r.ok()) {
      state.SkipWithError(error_debug(r.error()).c_str());
      return;
    }
    warnings = (*r)["warnings"].size();
  }
  state.counters["warnings"] = static_cast<double>(warnings);
  state.counters["messages"] = kMessages + 1;
}
BENCHMARK(BM_SpoofCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

struct TicketProfile {
  torvelle::test::TempDir dir{"bench-duplicates"};
  store::Store store;
  std::string error;

  TicketProfile() {
    auto opened = store::open_store(dir / "tickets.db");
    if (!opened.ok()) {
      error = error_debug(opened.error());
      return;
    }
    store::Connection conn = std::move(opened).value();
    const std::string count = std::to_string(kClientTickets);
    // One client with 500 open tickets, so every scan finds its full 200 candidates; the texts
    // share words often enough that some pairs are scored as duplicates.
    const std::string sql =
        "BEGIN;"
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'p', 'i', 993, 'tls', 's', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO clients (id, email, name, domain) VALUES (1, 'anna@klient.example', 'Anna Nowak', "
        "'klient.example');" +
        n_rows(kClientTickets) +
        "INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, status, created_at, updated_at, "
        "last_message_at, last_incoming_at) SELECT i + 1, 1, 1, 'Zamówienie ' || (i % 40) || ' nie dotarło', "
        "'zamówienie ' || (i % 40) || ' nie dotarło', 'open', " + std::to_string(kBase) + " + i * 600, " +
        std::to_string(kBase) + " + i * 600, " + std::to_string(kBase) + " + i * 600, " + std::to_string(kBase) +
        " + i * 600 FROM n;" +
        n_rows(kClientTickets) +
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, to_addrs, date, "
        "outgoing, preview, body_text, body_html) SELECT 1, i + 1, i + 1, 1, 'Zamówienie ' || (i % 40), 'Anna Nowak', "
        "'anna@klient.example', 'pomoc@firma.example', " + std::to_string(kBase) + " + i * 600, 0, '', "
        "'Dzień dobry, zamówienie numer ' || (i % 40) || ' z dnia ' || (i % 9) || ' nadal nie dotarło do naszego "
        "magazynu, proszę o sprawdzenie przesyłki i informację o terminie dostawy. Pozdrawiam, Anna', '' FROM n;"
        "COMMIT;";
    if (auto st = conn.exec(sql); !st.ok()) {
      error = error_debug(st.error());
      return;
    }
    store::store_put(store, std::move(conn));
  }
};

// The sync's run of the check in steps of about 20 ms: its wall time, and the longest time one
// step held the Store lock (from taking it to asking for it again, or to the end of the run).
void BM_SyncEndDuplicateScan(benchmark::State& state) {
  static TicketProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // Just after the newest ticket's last message, so the 300 newest are due.
  runtime::FakeClock clock{runtime::Clock::WallTime(std::chrono::seconds(kBase + kClientTickets * 600))};
  runtime::ScopedClock scoped{clock};
  using Steady = std::chrono::steady_clock;
  double longest_ms = 0;
  std::size_t steps = 0;
  std::int64_t checked = 0;
  std::int64_t pairs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = store::store_lock(p.store);
      if (!g.ok() || !g->conn().exec("DELETE FROM ticket_duplicates; DELETE FROM ticket_dup_checks").ok()) {
        state.SkipWithError("reset failed");
        return;
      }
    }
    state.ResumeTiming();
    std::vector<Steady::time_point> taken;
    const Status st = inspection::duplicate_scan_run(
        [&]() -> Result<store::StoreGuard> {
          auto g = TV_TRY(store::store_lock(p.store));
          taken.push_back(Steady::now());
          return g;
        },
        1, std::chrono::milliseconds(20));
    taken.push_back(Steady::now());
    if (!st.ok()) {
      state.SkipWithError(error_debug(st.error()).c_str());
      return;
    }
    steps = taken.size() - 1;
    for (std::size_t i = 0; i + 1 < taken.size(); ++i)
      longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(taken[i + 1] - taken[i]).count());
    state.PauseTiming();
    auto g = store::store_lock(p.store);
    checked = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM ticket_dup_checks").value_or(-1);
    pairs = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM ticket_duplicates").value_or(-1);
    state.ResumeTiming();
  }
  state.counters["tickets"] = static_cast<double>(checked);
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["longest_hold_ms"] = longest_ms;
}
BENCHMARK(BM_SyncEndDuplicateScan)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
