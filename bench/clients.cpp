// The client register under load: the domain lookup intake asks for every message, recipient
// suggestions per keystroke, one large company's detail and overview, and the company list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "clients/commands.h"
#include "clients/company_detail.h"
#include "clients/company_view/company_stats.h"
#include "clients/recipients.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "tickets/intake.h"
#include "lib/unicode.h"

namespace {

using namespace torvelle;
using namespace std::string_literals;

// Each benchmark fills a fresh database in a temporary directory and then times calls straight on
// its connection, without a Store lock. The order of the fill matters: base_rows supplies account
// 1 and folders 1 and 2, which later rows name by id, and companies_fill relies on an empty table
// to number companies from 1. The setup runs before the timed loop. The three large-company
// benchmarks share one database, built by the first of them to run, while the others each build
// their own.
store::Connection fresh_db(const std::filesystem::path& path) {
  auto c = store::open_store(path);
  if (!c.ok()) std::abort();
  return std::move(c).value();
}

// Firma k gets id k + 1 in an empty table, and callers use these ids. It opens its own
// transaction, so it must not be called inside another one: SQLite does not nest BEGIN.
void companies_fill(store::Connection& conn, int n) {
  (void)conn.exec("BEGIN");
  // Prepared once and bound again for each row, which spares parsing the SQL thousands of times.
  auto st = conn.prepare("INSERT INTO companies (name, domains, created_at, updated_at) VALUES (?1, ?2, 0, 0)");
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    // The three domains are written differently on purpose of the data's shape: for k = 7 they are
    // "firma7.pl", "@Firma7.COM" and " grupa7.eu", with a stray @, capitals and a leading space to
    // cope with.
    st->bind_all("Firma " + k, "[\"firma" + k + ".pl\",\"@Firma" + k + ".COM\",\" grupa" + k + ".eu\"]");
    (void)st->run();
  }
  (void)conn.exec("COMMIT");
}

void BM_CompanyForAddress(benchmark::State& state) {
  torvelle::test::TempDir dir("bench-clients");
  auto conn = fresh_db(dir / "p.db");
  companies_fill(conn, 2000);
  // The cases are the last company by its second domain, stored as "@Firma1999.COM", a company in
  // the middle by its plain domain, and two domains no company lists, one of them a public mail
  // provider. The benchmark argument picks the entry.
  const std::string wanted[] = {"firma1999.com", "firma1000.pl", "nobody.pl", "gmail.com"};
  const std::string& d = wanted[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(mail::company_for_address(conn, d));
}
BENCHMARK(BM_CompanyForAddress)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// Ids are fixed because later inserts refer to them: received mail goes to folder 1 and sent mail
// to folder 2, both of account 1. Call it before adding messages or tickets.
void base_rows(store::Connection& conn) {
  (void)conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'A', 'biuro@nasza.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
      "INSERT INTO folders (id, account_id, path, name, role, analyze, ticket_policy, mode) VALUES "
      "(1, 1, 'INBOX', 'INBOX', 'inbox', 1, 'all', 'full'), (2, 1, 'Sent', 'Sent', 'sent', 0, 'all', 'full');");
}

// Intake of 20,000 new messages from 4,000 senders of 1,000 domains, 2,000 companies listing three
// domains each (a tenth of the senders' domains among them): the whole run, and the same number of
// domain lookups alone, to see the lookup's share of intake.
void BM_IntakeWithCompanies(benchmark::State& state) {
  torvelle::test::TempDir dir("bench-clients-intake");
  auto conn = fresh_db(dir / "p.db");
  // The messages below name folder 1, so this has to come first.
  base_rows(conn);
  companies_fill(conn, 2000);
  (void)conn.exec("BEGIN");
  auto ins = conn.prepare(
      "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, preview, "
      "body_text, body_html) VALUES (1, ?1, ?2, ?3, 'Nadawca', ?4, 'biuro@nasza.pl', ?5, '', 'treść', '')");
  std::vector<std::string> domains;
  for (int i = 0; i < 20000; ++i) {
    // Message 4010 comes from sender 10 of domain 10. Each sender thus writes 5 messages and each
    // domain has 4 senders.
    const int sender = i % 4000;
    const int domain = sender % 1000;
    // Every tenth domain carries the "firma" prefix that companies_fill uses, so 100 of the 1,000
    // domains belong to a company and the other 900 find none.
    const std::string d = domain % 10 == 0 ? "firma"s + std::to_string(domain) + ".pl" : "inna"s + std::to_string(domain) + ".pl";
    // One entry per message, repeats included, so the separate lookup loop makes 20,000 calls and
    // not 1,000.
    domains.push_back(d);
    ins->bind_all(i + 1, "<m"s + std::to_string(i) + "@x>", "Sprawa "s + std::to_string(i),
                  "osoba"s + std::to_string(sender) + "@" + d, 1'700'000'000 + i);
    (void)ins->run();
  }
  (void)conn.exec("COMMIT");
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = tickets::thread_new_mail(conn, 1, std::nullopt);
    const auto t1 = std::chrono::steady_clock::now();
    // The same lookups on their own, after intake has finished, so their time is not part of
    // intake_s.
    for (const auto& d : domains) benchmark::DoNotOptimize(mail::company_for_address(conn, d));
    const auto t2 = std::chrono::steady_clock::now();
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    const double intake = std::chrono::duration<double>(t1 - t0).count();
    const double lookups = std::chrono::duration<double>(t2 - t1).count();
    state.counters["intake_s"] = intake;
    state.counters["lookups_s"] = lookups;
    // Compares two separate measurements: 2 s of intake and 0.5 s of lookups give 25. It estimates
    // the share and is not a profile of the intake call itself.
    state.counters["lookup_share_pct"] = 100.0 * lookups / intake;
  }
}
// The messages are inserted once, before the loop, so a second iteration would start from a
// database the first has already changed.
BENCHMARK(BM_IntakeWithCompanies)->Iterations(1)->Unit(benchmark::kMillisecond);

// 50,000 contacts, 200,000 tickets; one call per keystroke of "kowalski", p50 and p95 over 20 rounds.
void BM_RecipientsSuggest(benchmark::State& state) {
  torvelle::test::TempDir dir("bench-clients-suggest");
  auto conn = fresh_db(dir / "p.db");
  base_rows(conn);
  companies_fill(conn, 500);
  const char* const first[] = {"Anna", "Łukasz", "Piotr", "Ewa", "Jan", "Małgorzata", "Krzysztof", "Zofia"};
  const char* const last[] = {"Kowalski", "Nowak", "Wiśniewski", "Wójcik", "Kamińska", "Lewandowski", "Zieliński"};
  (void)conn.exec("BEGIN");
  auto c = conn.prepare("INSERT INTO clients (id, email, name, domain, company_id, vip) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (int i = 1; i <= 50000; ++i) {
    const std::string d = "d"s + std::to_string(i % 3000) + ".pl";
    // Client 9 becomes "Łukasz Nowak9" at d9.pl. Dividing i by 8 before choosing the surname lets
    // it vary apart from the first name. A quarter of the clients have a company, with ids within
    // the 500 created above, and one in fifty is a VIP.
    c->bind_all(i, "p"s + std::to_string(i) + "@" + d,
                std::string(first[i % 8]) + " " + last[(i / 8) % 7] + std::to_string(i % 100), d,
                i % 4 == 0 ? std::optional<std::int64_t>(1 + i % 500) : std::nullopt, i % 50 == 0 ? 1 : 0);
    (void)c->run();
  }
  auto t = conn.prepare(
      "INSERT INTO tickets (account_id, client_id, subject, norm_subject, created_at, updated_at, last_message_at, "
      "last_incoming_at) VALUES (1, ?1, 's', 's', 0, 0, 0, ?2)");
  for (int i = 0; i < 200000; ++i) {
    // 7919 shares no factor with 50,000, so each run of 50,000 tickets reaches each client once,
    // in scattered order: 4 tickets per client. The largest product, about 1.58 billion, still
    // fits an int; more tickets or a larger factor may not.
    t->bind_all(1 + (i * 7919) % 50000, 1'700'000'000 + i);
    (void)t->run();
  }
  (void)conn.exec("COMMIT");
  const std::string word = "kowalski";
  // Kept by hand because one benchmark iteration covers seven calls, and the percentiles are
  // wanted per call.
  std::vector<double> ms;
  for (auto _ : state) {
    // Prefixes of 2 to 8 letters, "ko" to "kowalski". substr counts bytes, which is right here
    // because the word is plain ASCII.
    for (std::size_t n = 2; n <= word.size(); ++n) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(clients::recipients_suggest_read(conn, word.substr(0, n)));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  {
    // Where the time goes: the statement alone, and the folding alone.
    auto t0 = std::chrono::steady_clock::now();
    // Runs once, after the timed loop, so it does not affect the reported time. Names are
    // collected first so that folding can be timed without the statement.
    auto st = conn.prepare(
        "SELECT c.name, c.email, co.name, c.vip, coalesce((SELECT max(t.last_incoming_at) FROM tickets t WHERE "
        "t.client_id = c.id), 0) FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE c.ignored = 0 "
        "AND c.email LIKE '%@%'");
    std::vector<std::string> names;
    while (*st->step()) names.emplace_back(st->column_text(0));
    auto t1 = std::chrono::steady_clock::now();
    for (const auto& n : names) benchmark::DoNotOptimize(unicode::fold_diacritics(n));
    auto t2 = std::chrono::steady_clock::now();
    state.counters["stmt_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["fold_names_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  std::sort(ms.begin(), ms.end());
  // 20 rounds of 7 calls give 140 samples, so these read ms[70] and ms[133]. Both depend on the
  // sort above and on at least one sample.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}
BENCHMARK(BM_RecipientsSuggest)->Iterations(20)->Unit(benchmark::kMillisecond);

// One company with 20,000 tickets among 300,000 messages: its detail and its overview.
struct BigCompany {
  // Declared before conn so that it is destroyed after it: the connection closes before the
  // directory goes.
  torvelle::test::TempDir dir{"bench-clients-big"};
  store::Connection conn;
  BigCompany() {
    conn = fresh_db(dir / "p.db");
    base_rows(conn);
    // Company 1 must exist before the UPDATE below replaces its domains with big.pl.
    companies_fill(conn, 100);
    (void)conn.exec("UPDATE companies SET domains = '[\"big.pl\"]' WHERE id = 1");
    (void)conn.exec("BEGIN");
    auto c = conn.prepare("INSERT INTO clients (id, email, name, domain, company_id) VALUES (?1, ?2, ?3, ?4, ?5)");
    for (int i = 1; i <= 2000; ++i) {
      // Clients 1 to 200 belong to company 1 and the others to none. The ticket loop below depends
      // on this boundary.
      const bool big = i <= 200;
      const std::string d = big ? "big.pl" : "other"s + std::to_string(i) + ".pl";
      c->bind_all(i, "p"s + std::to_string(i) + "@" + d, "Osoba "s + std::to_string(i), d,
                  big ? std::optional<std::int64_t>(1) : std::nullopt);
      (void)c->run();
    }
    auto t = conn.prepare(
        "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, status, created_at, "
        "updated_at, last_message_at, last_incoming_at, mood) VALUES (?1, 1, ?2, ?3, 's', 's', ?4, 0, 0, ?5, ?5, ?6)");
    const char* const moods[] = {"", "calm", "worried", "upset"};
    for (int i = 1; i <= 60000; ++i) {
      const bool big = i <= 20000;
      // The first 20,000 tickets go to clients 1 to 200, a hundred each, and carry company 1. The
      // rest go to clients 201 to 2000 with no company, so a ticket's company agrees with its
      // client's.
      t->bind_all(i, big ? 1 + i % 200 : 201 + i % 1800, big ? std::optional<std::int64_t>(1) : std::nullopt,
                  i % 3 == 0 ? "closed" : "open", 1'790'000'000 + i * 100, moods[i % 4]);
      (void)t->run();
    }
    auto m = conn.prepare(
        "INSERT INTO messages (folder_id, uid, ticket_id, message_id, subject, from_name, from_addr, to_addrs, date, "
        "outgoing, preview, body_text, body_html) VALUES (?1, ?2, ?3, ?4, 'Sprawa', 'Osoba', ?5, 'biuro@nasza.pl', ?6, "
        "?7, '', 'treść wiadomości o zamówieniu', '')");
    for (int i = 1; i <= 300000; ++i) {
      // Five messages per ticket, so about a third of them, 100,000, hang on tickets of company 1.
      const int ticket = 1 + i % 60000;
      const bool reply = i % 5 == 0;
      m->bind_all(reply ? 2 : 1, i, ticket, "<m"s + std::to_string(i) + "@x>",
                  reply ? std::string("biuro@nasza.pl") : "p"s + std::to_string(1 + ticket % 2000) + "@x.pl",
                  1'790'000'000 + i * 20, reply ? 1 : 0);
      (void)m->run();
    }
    (void)conn.exec("COMMIT; ANALYZE;");
  }
};

// Built on the first call and kept until the process ends. Benchmarks using it should leave the
// rows unchanged, since nothing refills them between runs.
BigCompany& big_company() {
  static BigCompany b;
  return b;
}

void BM_CompanyGetLarge(benchmark::State& state) {
  auto& b = big_company();
  for (auto _ : state) {
    auto d = clients::company_load(b.conn, 1);
    if (!d.ok()) state.SkipWithError(error_debug(d.error()).c_str());
    // Writing the answer is timed together with loading it.
    benchmark::DoNotOptimize(clients::company_detail_write(*d));
  }
}
BENCHMARK(BM_CompanyGetLarge)->Unit(benchmark::kMillisecond);

void BM_CompanyOverviewLarge(benchmark::State& state) {
  auto& b = big_company();
  for (auto _ : state) {
    // The time is passed in as a fixed value, later than the newest message at 1,796,000,000, so
    // the result does not depend on the day of the run.
    auto o = clients::company_stats(b.conn, 1, 1'800'000'000);
    if (!o.ok()) state.SkipWithError(error_debug(o.error()).c_str());
    benchmark::DoNotOptimize(clients::company_overview_json(*o));
  }
}
BENCHMARK(BM_CompanyOverviewLarge)->Unit(benchmark::kMillisecond);

void BM_CorrespondenceLarge(benchmark::State& state) {
  auto& b = big_company();
  for (auto _ : state) {
    // Built anew in each iteration, so its small cost is part of the time.
    clients::CorrespondenceArgs args;
    args.target = clients::CompanyTarget{1};
    args.limit = 10;
    auto v = clients::build_company_view(b.conn, args);
    if (!v.ok()) state.SkipWithError(error_debug(v.error()).c_str());
    benchmark::DoNotOptimize(v->total);
  }
}
BENCHMARK(BM_CorrespondenceLarge)->Unit(benchmark::kMillisecond);

void BM_CompaniesList5000(benchmark::State& state) {
  torvelle::test::TempDir dir("bench-clients-list");
  auto conn = fresh_db(dir / "p.db");
  base_rows(conn);
  // These companies have no clients or tickets, so the time is that of listing bare company rows.
  companies_fill(conn, 5000);
  for (auto _ : state) {
    auto list = clients::companies_query(conn, std::nullopt);
    if (!list.ok()) state.SkipWithError(error_debug(list.error()).c_str());
    benchmark::DoNotOptimize(list->size());
  }
}
BENCHMARK(BM_CompaniesList5000)->Unit(benchmark::kMillisecond);

}  // namespace
