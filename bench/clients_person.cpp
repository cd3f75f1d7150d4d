// The person card over 300,000 messages (its counts and patterns scan them), the correspondence
// history with a query, the VIP import's apply of 5,000 new addresses among 2,000 companies (one
// hold of the Store lock), and the preview's readers on 5 MiB address books.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/history/client_history.h"
#include "clients/person/person_card.h"
#include "clients/plist_writer.cpp"  // NOLINT(bugprone-suspicious-include): the tests' writer
#include "clients/vip_import/import_scan.h"
#include "clients/vip_import/property_list.h"
#include "clients/vip_import/vip_import.h"
#include "lib/app.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle;

// BigProfile fills a database and hands it to a Store, through which the benchmarks reach it. The
// person card and the history share one filled profile, kept by big(), while the VIP import writes
// and so gets a new one without messages in each iteration. The file scans need no database: they
// work on address books generated in memory, sized to stay near the import limit. The percentile
// helper sorts a copy and needs at least one value.
double percentile(const std::vector<double>& v, double p) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  return s[static_cast<std::size_t>(p * static_cast<double>(s.size() - 1))];
}

// A profile of 2,000 companies and `messages` messages from 3,000 senders over 3 folders (the
// address of the card among them, with a hundred messages each way).
struct BigProfile {
  // Declared before the store, so the files are removed after the store has been destroyed.
  torvelle::test::TempDir dir{"bench-person"};
  store::Store store;
  // With 0 messages the profile still has its account, folders and 2,000 companies, which is what
  // the import benchmark uses.
  explicit BigProfile(int messages) {
    auto c = store::open_store(dir / "p.db");
    if (!c.ok()) std::abort();
    store::Connection conn = std::move(c).value();
    (void)conn.exec(
        "BEGIN; INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
        "smtp_port, smtp_security) VALUES (1, 'A', 'biuro@nasza.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
        "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Archiwum', 'Archiwum', NULL);");
    auto co = conn.prepare("INSERT INTO companies (name, domains, created_at, updated_at) VALUES (?1, ?2, 0, 0)");
    // Ids start at 1 in the new table, so Firma 7 has id 8, the number the history benchmarks ask
    // for.
    for (int i = 0; i < 2000; ++i) {
      co->bind_all("Firma " + std::to_string(i), "[\"firma" + std::to_string(i) + ".pl\"]");
      (void)co->run();
    }
    auto ins = conn.prepare(
        "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
        "outgoing, preview, body_text, body_html, has_attachments, attachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "'', ?8, ?9, '', ?10, '', ?11, ?12)");
    for (int i = 0; i < messages; ++i) {
      const bool card = i % 3000 == 7;
      const bool ours = i % 3 == 1;
      const std::string sender = card ? "jan@firma7.pl" : "n" + std::to_string(i % 3000) + "@firma" + std::to_string(i % 2000) + ".pl";
      // Every third message is outgoing, in folder 2, with sender and recipient swapped. The
      // others alternate between folders 1 and 3. Each body contains "faktura", the word the
      // history benchmarks search for, and one message in ten has an attachment.
      ins->bind_all(ours ? 2 : (i % 3 == 0 ? 1 : 3), i + 1, "<m" + std::to_string(i) + "@x>", "Temat " + std::to_string(i % 500),
                    ours ? "Biuro" : "Jan Kowalski", ours ? "biuro@nasza.pl" : sender, ours ? sender : "biuro@nasza.pl",
                    1700000000 + i, ours ? 1 : 0, "Dzień dobry, faktura numer " + std::to_string(i) + " w załączeniu.",
                    i % 10 == 0 ? 1 : 0, i % 10 == 0 ? R"([{"name":"f.pdf","size":10}])" : "[]");
      (void)ins->run();
    }
    (void)conn.exec("COMMIT");
    // The Store takes over the connection once the fill is committed; from here on it is reached
    // through the Store.
    store::store_put(store, std::move(conn));
  }
};

// Filled on the first call, which the benchmarks make before their loops, so the 300,000 inserts
// are not timed.
BigProfile& big() {
  static BigProfile p(300000);
  return p;
}

void BM_PersonCardGet(benchmark::State& state) {
  auto& p = big();
  for (auto _ : state) {
    auto r = clients::person_card_get(p.store, "Jan@Firma7.pl", std::nullopt);
    if (!r.ok()) state.SkipWithError("card failed");
    benchmark::DoNotOptimize(r);
  }
}
// One call per repetition, so the percentiles are taken over single calls and not over averages.
// With 20 values the index is truncated: p50 reads the 10th smallest and p95 the 19th, as 0.95 ×
// 19 = 18.05 gives index 18.
BENCHMARK(BM_PersonCardGet)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) { return percentile(v, 0.50); })
    ->ComputeStatistics("p95", [](const std::vector<double>& v) { return percentile(v, 0.95); })
    ->ReportAggregatesOnly(true);

void BM_ClientHistoryWithQuery(benchmark::State& state) {
  auto& p = big();
  clients::CorrespondenceArgs args;
  args.target = clients::CompanyTarget{8};  // firma7.pl
  args.query = "faktura";
  args.limit = 30;
  // Gives an error for whichever account is asked, so the run has no password to log in to a mail
  // server with.
  const auto passwords = [](std::int64_t) -> Result<std::string> { return AppError::msg("offline"); };
  for (auto _ : state) {
    auto r = clients::client_history_run(p.store, passwords, args, false);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClientHistoryWithQuery)->Unit(benchmark::kMillisecond);

// The history's selection alone: the part that holds the Store lock before any download.
void BM_ClientHistorySelectionWithQuery(benchmark::State& state) {
  auto& p = big();
  clients::CorrespondenceArgs args;
  args.target = clients::CompanyTarget{8};  // firma7.pl
  args.query = "faktura";
  args.limit = 30;
  for (auto _ : state) {
    // build_company_view takes a connection, so the caller must hold the lock; taking it is part
    // of the time.
    auto g = store::store_lock(p.store);
    if (!g.ok()) state.SkipWithError("no store");
    auto r = clients::build_company_view(g->conn(), args);
    if (!r.ok()) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClientHistorySelectionWithQuery)->Unit(benchmark::kMillisecond);

void BM_VipImportApply5000(benchmark::State& state) {
  std::vector<clients::VipItem> items;
  for (int i = 0; i < 5000; ++i) {
    // Two addresses for each of 2,500 domains. Only firma0.pl to firma1999.pl have a company, so
    // 4,000 items match one and 1,000 do not.
    items.push_back({"nowy" + std::to_string(i) + "@firma" + std::to_string(i % 2500) + ".pl", "Nowy " + std::to_string(i)});
  }
  App app;
  for (auto _ : state) {
    state.PauseTiming();
    // Applying the import writes to the store, so each iteration needs a profile without these
    // addresses. Building it happens while the timer is paused.
    auto fresh = std::make_unique<BigProfile>(0);
    state.ResumeTiming();
    auto r = clients::vip_import_apply(app, fresh->store, items);
    if (!r.ok()) state.SkipWithError("apply failed");
    state.PauseTiming();
    // Destroyed by hand inside the pause; at the end of the scope, closing the store and deleting
    // its files would be timed.
    fresh.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_VipImportApply5000)->Unit(benchmark::kMillisecond)->Iterations(2);

std::string vcard_5mib() {
  std::string s;
  // One card is under 200 bytes, so the last one added cannot carry the text past kImportMaxBytes.
  // Longer cards need a larger margin.
  for (int i = 0; s.size() < clients::kImportMaxBytes - 200; ++i) {
    // Each card has a grouped property (item1.EMAIL) and a phone number folded onto a second line
    // that starts with a space, so the reader has to handle both.
    s += "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Nowak" + std::to_string(i) + ";Anna;;;\r\nFN:Anna Nowak " + std::to_string(i) +
         "\r\nitem1.EMAIL;TYPE=INTERNET:anna" + std::to_string(i) + "@firma" + std::to_string(i % 2000) +
         ".pl\r\nTEL:+48 600\r\n  000 000\r\nEND:VCARD\r\n";
  }
  return s;
}

std::string bplist_5mib() {
  clients::test::BplistWriter w;
  // The three key strings are added once, and each person's dictionary refers to the same ones.
  const auto k_name = w.ascii("name"), k_email = w.ascii("email"), k_note = w.ascii("note");
  const std::string note(150, 'n');
  std::vector<std::uint32_t> people;
  for (int i = 0; w.size() < 64000; ++i) {
    // Names hold Polish letters and so go through utf16. The number appended to the note makes
    // each note a string of its own.
    people.push_back(w.dict({k_name, k_email, k_note},
                            {w.utf16("Łucja Ćwik, dział obsługi klienta, osoba numer " + std::to_string(i)),
                             w.ascii("mailto:osoba" + std::to_string(i) + "@firma" + std::to_string(i % 2000) + ".pl"),
                             w.ascii(note + std::to_string(i))}));
  }
  return w.build(w.array(people));
}

void BM_PreviewScan(benchmark::State& state) {
  const bool binary = state.range(0) == 1;
  const std::string bytes = binary ? bplist_5mib() : vcard_5mib();
  for (auto _ : state) {
    // The file name changes along with the bytes: argument 1 is the binary property list and 0 the
    // vCard text.
    auto scan = clients::vip_import_scan_file(bytes, binary ? "book.plist" : "book.vcf");
    if (!scan.ok()) state.SkipWithError(scan.error().text().c_str());
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  // Shows the real size, as both generators stop near a target and not at an exact length.
  state.SetLabel((binary ? "binary list, " : "vCard, ") + std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_PreviewScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FreeTextScan5MiB(benchmark::State& state) {
  std::string text;
  // An entry is well under 100 bytes, so the text stays below the limit. The quoted names contain
  // a comma, the same character that separates entries.
  for (int i = 0; text.size() < clients::kImportMaxBytes - 100; ++i) {
    text += "\"Nowak, Anna " + std::to_string(i) + "\" <anna" + std::to_string(i) + "@firma.pl>, ";
  }
  for (auto _ : state) benchmark::DoNotOptimize(clients::scan_text_addresses(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FreeTextScan5MiB)->Unit(benchmark::kMillisecond);

}  // namespace
