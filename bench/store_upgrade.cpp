// Upgrading a profile database that holds 100,000 messages to the current version: from schema
// version 4 (before the scripts that touch every message: body sizes, attachment flags, the
// search backfill mark, ticket-rule marks and the attachment gallery), and from version 29 (past
// the early rewrites of every message row, the common case of a database that is already in use).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "store/migrations.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle;
using namespace torvelle::store;

constexpr int kMessages = 100'000;

const char* const kWords[] = {"faktura", "zamówienie", "dostawa", "reklamacja", "łódź", "prośba", "termin",
                              "płatność", "oferta", "umowa", "serwis", "awaria", "klient", "żółty", "gwarancja",
                              "naprawa", "wysyłka", "kurier", "zwrot", "pilne"};

std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

// Opens the file with only the first from_version scripts, so the schema stops at that version;
// the inserts below may therefore use only columns that exist in both versions measured. Any step
// that fails returns false.
bool build_template(const std::filesystem::path& path, std::uint32_t from_version) {
  auto conn = open_store_with_scripts(path, migration_scripts().first(from_version));
  if (!conn.ok()) return false;
  Connection& c = *conn;
  if (!c.exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES (1, 'A', 'a@x.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
              "INSERT INTO folders (id, account_id, path, name, role, watch, analyze, uidvalidity, last_uid) VALUES "
              "(1, 1, 'INBOX', 'Inbox', 'inbox', 1, 1, 1, 100000), (2, 1, 'Sent', 'Sent', 'sent', 1, 0, 1, 100000);")
           .ok()) {
    return false;
  }
  // The fixed seed gives both starting versions the same rows, so the data does not account for a
  // difference between their times.
  std::mt19937 rng(42);
  auto tx = begin_transaction(c);
  if (!tx.ok()) return false;
  auto ticket = c.prepare(
      "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, last_message_at) "
      "VALUES (?1, 1, ?2, ?2, ?3, 1, ?4, 100)");
  auto msg = c.prepare(
      "INSERT INTO messages (folder_id, uid, ticket_id, message_id, subject, from_name, from_addr, to_addrs, date, "
      "outgoing, preview, body_text, body_html, attachments) VALUES (?1, ?2, ?3, ?4, ?5, 'Jan Kowalski', "
      "'jan@klient.pl', 'biuro@x.pl', ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!ticket.ok() || !msg.ok()) return false;
  // 25,000 tickets, one for every four messages. Every third is closed; updated_at is 1 or 50,
  // either way below the last_message_at of 100.
  for (int t = 1; t <= kMessages / 4; ++t) {
    ticket->bind_all(t, words(rng, 5), t % 3 == 0 ? "closed" : "open", t % 2 ? 1 : 50);
    if (!ticket->run().ok()) return false;
  }
  for (int i = 1; i <= kMessages; ++i) {
    std::string body = words(rng, 150);
    std::string html = "<p>" + body + "</p>";
    const bool with_attachment = i % 5 == 0;
    // Messages 1 to 4 go to ticket 1, message 5 to ticket 2 and message 100,000 to ticket 25,000,
    // so each ticket_id names a row inserted above. Every tenth message is outgoing and in folder
    // 2; as 10 is a multiple of 5, it also has an attachment.
    msg->bind_all(i % 10 == 0 ? 2 : 1, i, (i - 1) / 4 + 1, "<m" + std::to_string(i) + "@x>",
                  words(rng, 6), 1'700'000'000 + i, i % 10 == 0 ? 1 : 0, body.substr(0, 120), body, html,
                  with_attachment ? "[{\"name\":\"f.pdf\",\"size\":1000,\"mime\":\"application/pdf\"}]" : "[]");
    if (!msg->run().ok()) return false;
  }
  ticket = Statement();
  msg = Statement();
  if (!tx->commit().ok()) return false;
  // The benchmark copies template.db alone, so rows still in the write-ahead log would be missing
  // from the copy.
  return c.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok();
}

void BM_UpgradeFromVersion(benchmark::State& state) {
  const auto from_version = static_cast<std::uint32_t>(state.range(0));
  torvelle::test::TempDir dir("store-bench-upgrade");
  const auto tmpl = dir / "template.db";
  if (!build_template(tmpl, from_version)) {
    state.SkipWithError("could not build the template database");
    return;
  }
  const auto work = dir / "work.db";
  std::uintmax_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // copy_file fails if its target exists, and a log from the previous pass must not sit beside
    // the new copy. On the first pass there is nothing to remove, which is not an error.
    std::filesystem::remove(work);
    std::filesystem::remove(dir / "work.db-wal");
    std::filesystem::remove(dir / "work.db-shm");
    std::filesystem::copy_file(tmpl, work);
    state.ResumeTiming();
    auto conn = open_store(work);
    if (!conn.ok()) {
      state.SkipWithError(error_debug(conn.error()).c_str());
      return;
    }
    // Closing by hand keeps that work out of the time, since conn would otherwise be destroyed
    // with the clock running. The checkpoint comes first so that the file size includes the log's
    // pages.
    state.PauseTiming();
    (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    conn->close();
    size = std::filesystem::file_size(work);
    state.ResumeTiming();
  }
  state.counters["messages"] = kMessages;
  state.counters["db_bytes_after"] = static_cast<double>(size);
  state.counters["db_bytes_before"] = static_cast<double>(std::filesystem::file_size(tmpl));
}
// The fixed count also avoids trial calls to find one, each of which would build the template
// again.
BENCHMARK(BM_UpgradeFromVersion)->ArgName("from")->Arg(4)->Arg(29)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
