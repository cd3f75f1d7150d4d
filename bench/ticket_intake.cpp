// Ticket intake on a large profile: 20,000 tickets with 150,000 threaded messages, then a run
// that files 5,000 (or 200) new ones: replies by In-Reply-To, follow-ups joined by subject, new
// threads from a known company, our own replies in Sent and colleagues' forwards. One run is one
// transaction under the Store lock, so its wall time is how long the lock is held. Reports
// messages per second and the run's wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "tickets/intake.h"

namespace {

using namespace torvelle;

// Rows are numbered from 0 and ids from 1: ticket i has id i + 1, subject "Sprawa i" and client i
// % kClients + 1. The message inserts repeat this arithmetic, so a change to one formula has to be
// made in all of them.
constexpr int kTickets = 20000;
// Message i goes to ticket i % kTickets + 1, so tickets 1 to 10,000 hold eight messages and the
// others seven. Keep this at least kTickets: a reply names 'm' || t with t below kTickets, and
// that message has to exist.
constexpr int kThreaded = 150000;
// The kind is i % 5, so 5,000 messages give 1,000 of each kind.
constexpr int kNew = 5000;
constexpr int kClients = 5000;
// Dates are offsets in seconds from here. The old messages end at +149,999 and the new ones start
// at two days, +172,800, so all new mail is later than the mail already threaded.
constexpr std::int64_t kBase = 1'750'000'000;

// The seeded database that the benchmarks share. `dir` has to stay declared before `path`, which
// is built from it; the directory lives as long as this object.
struct BaseDb {
  torvelle::test::TempDir dir{"bench-ticket-intake"};
  std::filesystem::path path = dir / "base.db";
  std::string error;

  // Builds the database once. A failure is kept in `error` rather than thrown, and each benchmark
  // checks it before touching `path`.
  BaseDb() {
    auto opened = store::open_store(path);
    if (!opened.ok()) {
      error = error_debug(opened.error());
      return;
    }
    store::Connection conn = std::move(opened).value();
    const std::string sql =
        "BEGIN;"
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'p', 'i', 993, 'tls', 's', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role, mode, analyze, ticket_policy) VALUES "
        "(1, 1, 'INBOX', 'INBOX', 'inbox', 'full', 1, 'selected'), (2, 1, 'Sent', 'Sent', 'sent', 'full', 0, "
        "'selected');"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
        "INSERT INTO companies (id, name, domains, created_at, updated_at) "
        "SELECT i + 1, 'Firma ' || i, '[\"klient' || i || '.example\"]', 0, 0 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kClients - 1) +
        ") "
        "INSERT INTO clients (id, email, name, domain, company_id) SELECT i + 1, 'c' || i || '@klient' || (i % 500) || "
        "'.example', 'Klient ' || i, 'klient' || (i % 500) || '.example', i % 500 + 1 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kTickets - 1) +
        ") "
        "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, status, created_at, "
        "updated_at, last_message_at, last_incoming_at) SELECT i + 1, 1, i % " +
        std::to_string(kClients) +
        " + 1, "
        "(i % " +
        std::to_string(kClients) +
        ") % 500 + 1, 'Sprawa ' || i, 'sprawa ' || i, "
        "CASE i % 3 WHEN 0 THEN 'open' WHEN 1 THEN 'waiting' ELSE 'new' END, " +
        std::to_string(kBase) + ", " + std::to_string(kBase) + ", " + std::to_string(kBase + 86400) + ", " +
        std::to_string(kBase) +
        " FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kThreaded - 1) +
        ") "
        "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
        "to_addrs, "
        "date, preview, body_text, body_html) SELECT 1, i + 1, i % " +
        std::to_string(kTickets) +
        " + 1, 1, 'm' || i || "
        "'@x', 'Sprawa ' || (i % " +
        std::to_string(kTickets) + "), 'Klient', 'c' || ((i % " + std::to_string(kTickets) + ") % " +
        std::to_string(kClients) + ") || '@klient' || (((i % " + std::to_string(kTickets) + ") % " +
        std::to_string(kClients) + ") % 500) || '.example', 'pomoc@firma.example', " + std::to_string(kBase) +
        " + i, 'Treść', 'Dzień dobry, proszę o pomoc w sprawie.', '' FROM n;"
        // The new mail, by kind: 0 reply, 1 subject join, 2 new thread, 3 own reply, 4 forward.
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kNew - 1) +
        "), "
        "k(i, kind, t, c) AS (SELECT i, i % 5, (i * 7919) % " +
        std::to_string(kTickets) + ", ((i * 7919) % " + std::to_string(kTickets) + ") % " + std::to_string(kClients) +
        " FROM n) "
        "INSERT INTO messages (folder_id, uid, threaded, message_id, in_reply_to, subject, from_name, from_addr, "
        "to_addrs, "
        "date, preview, body_text, body_html) SELECT CASE kind WHEN 3 THEN 2 ELSE 1 END, 1000000 + i, 0, 'n' || i || "
        "'@x', "
        "CASE WHEN kind IN (0, 3) THEN 'm' || t || '@x' END, "
        "CASE kind WHEN 1 THEN 'RE: sprawa ' || t WHEN 2 THEN 'Nowa sprawa ' || i WHEN 4 THEN 'Fwd: zamówienie ' || i "
        "ELSE 'Re: Sprawa ' || t END, 'Nadawca', "
        "CASE kind WHEN 3 THEN 'pomoc@firma.example' WHEN 4 THEN 'kasia@firma.example' WHEN 2 THEN 'nowy' || i || "
        "'@klient' || (i % 500) || '.example' ELSE 'c' || c || '@klient' || (c % 500) || '.example' END, "
        "'pomoc@firma.example', " +
        std::to_string(kBase + 2 * 86400) +
        " + i, 'Treść', "
        "CASE kind WHEN 4 THEN 'Zobacz.' || char(10) || char(10) || '---------- Forwarded message ---------' || "
        "char(10) || "
        "'From: Anna <anna' || i || '@klient' || (i % 500) || '.example>' || char(10) || 'Date: wczoraj' || char(10) "
        "|| "
        "'Subject: zamówienie ' || i || char(10) || char(10) || 'Treść' ELSE 'Dzień dobry' END, '' FROM k;"
        "COMMIT;";
    if (auto st = conn.exec(sql); !st.ok()) {
      error = error_debug(st.error());
      return;
    }
    (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

// Built at the first call and kept until exit. A failed build is not tried again, since the
// constructor returns normally with `error` set.
BaseDb& base() {
  static BaseDb db;
  return db;
}

// Times one intake run per iteration, each on its own copy of the base, because a run marks its
// messages as threaded and would leave the next one nothing to file.
void BM_ThreadNewMail(benchmark::State& state) {
  auto& b = base();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const int fresh = static_cast<int>(state.range(0));
  std::int64_t filed = 0;
  double seconds = 0;
  // Overwritten in each iteration, not summed: the counters describe the last run.
  std::int64_t new_tickets = 0, forwards = 0, unfiled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto copy = b.dir / "run.db";
    // copy_file refuses an existing target, and a log left by the previous run must not be paired
    // with the new copy, so all three files go first. The connection of the previous iteration is
    // closed by then, at the end of the loop body.
    std::filesystem::remove(copy);
    std::filesystem::remove(b.dir / "run.db-wal");
    std::filesystem::remove(b.dir / "run.db-shm");
    // Copying the main file alone is enough because the constructor ends with a truncating
    // checkpoint, which moves the log's content into it.
    std::filesystem::copy_file(b.path, copy);
    auto opened = store::open_store(copy);
    if (!opened.ok()) {
      state.SkipWithError(error_debug(opened.error()).c_str());
      return;
    }
    store::Connection conn = std::move(opened).value();
    // With fresh = 200, uids from 1000200 on are marked, which leaves uids 1000000 to 1000199, 40
    // of each kind.
    if (fresh < kNew) {
      // Only the first `fresh` new messages wait; the rest count as filed long ago.
      (void)store::execute(conn, "UPDATE messages SET threaded = 1 WHERE threaded = 0 AND uid >= ?1", 1000000 + fresh);
    }
    state.ResumeTiming();
    // A clock of its own around the call alone, so that run_ms and msgs_per_s are wall time
    // without the copying and counting.
    const auto t0 = std::chrono::steady_clock::now();
    auto r = tickets::thread_new_mail(conn, 1, std::nullopt);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r.ok()) {
      state.SkipWithError(error_debug(r.error()).c_str());
      return;
    }
    seconds += std::chrono::duration<double>(t1 - t0).count();
    // Counts the messages handed to the run, whether or not they ended up in a ticket.
    filed += fresh;
    benchmark::DoNotOptimize(r->size());
    state.PauseTiming();
    // What the run did, so that a change in the mix shows beside the figures.
    new_tickets = store::query_one<std::int64_t>(conn, "SELECT count(*) FROM tickets").value_or(0) - kTickets;
    forwards =
        store::query_one<std::int64_t>(conn, "SELECT count(*) FROM messages WHERE fwd_addr IS NOT NULL").value_or(0);
    // The upper bound on uid leaves out the rows marked by the UPDATE above: with fresh = 200
    // those 4,800 are threaded without a ticket too, though the run never saw them.
    unfiled =
        store::query_one<std::int64_t>(
            conn,
            "SELECT count(*) FROM messages WHERE uid >= 1000000 AND ticket_id IS NULL AND threaded = 1 AND uid < ?1",
            1000000 + fresh)
            .value_or(0);
    state.ResumeTiming();
  }
  state.counters["new_tickets"] = static_cast<double>(new_tickets);
  state.counters["forwards"] = static_cast<double>(forwards);
  state.counters["no_ticket"] = static_cast<double>(unfiled);
  // The framework divides this by its own CPU time, as UseRealTime is not set, so its
  // items_per_second can differ from msgs_per_s, which divides by wall time.
  state.SetItemsProcessed(filed);
  // The mean over the iterations: three runs taking 1.5 s together give 500.
  state.counters["run_ms"] = benchmark::Counter(seconds * 1000 / static_cast<double>(state.iterations()));
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(filed) / seconds);
}
BENCHMARK(BM_ThreadNewMail)->Arg(kNew)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

// The query plans of the candidate read and the thread lookups, printed once.
void BM_QueryPlans(benchmark::State& state) {
  auto& b = base();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  // Opens the base itself, not a copy: EXPLAIN QUERY PLAN only describes a query and changes no
  // rows.
  auto opened = store::open_store(b.path);
  if (!opened.ok()) return;
  store::Connection conn = std::move(opened).value();
  const char* queries[] = {
      "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = 1 AND m.threaded = 0 "
      "ORDER BY m.date, m.id",
      "SELECT m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.message_id = 'm1@x' "
      "AND f.account_id = 1 AND m.ticket_id IS NOT NULL AND m.id <> 5 LIMIT 1",
      "SELECT EXISTS (SELECT 1 FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.message_id = 'm1@x' "
      "AND f.account_id = 1 AND m.threaded = 1 AND m.id <> 5)",
      "SELECT t.id FROM tickets t JOIN clients k ON k.id = t.client_id WHERE t.account_id = 1 "
      "AND t.norm_subject = 'sprawa 5' AND k.email = 'c5@klient5.example' AND t.last_message_at > 0 "
      "ORDER BY t.last_message_at DESC LIMIT 1",
  };
  for (auto _ : state) {
    for (const char* q : queries) {
      auto st = conn.prepare(std::string("EXPLAIN QUERY PLAN ") + q);
      // A query that does not prepare is passed over, and the others are still printed.
      if (!st.ok()) continue;
      std::string line;
      while (st->step().value_or(false)) line += std::string(st->column_text(3)) + " / ";
      if (state.iterations() == 0) std::fprintf(stderr, "%s\n  -> %s\n", q, line.c_str());
    }
  }
}
BENCHMARK(BM_QueryPlans)->Iterations(1);

}  // namespace
