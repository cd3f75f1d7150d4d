// Storing messages in a current database with the full-text and gallery triggers active, the
// way a sync writes them: one cached INSERT, batches in one transaction each. Reports messages
// per second and the database size per message once the write-ahead log is folded in.
// InsertMessages/<batch>/<index>: how the full-text rows are written. 0: the insert trigger, one
// index row per message; 1: the trigger dropped and one INSERT ... SELECT per batch writing the
// batch's index rows; 2: no full-text rows at all, the cost of the index by difference.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/temp_dir.h"

namespace {

using namespace torvelle;
using namespace torvelle::store;

const char* const kWords[] = {"faktura", "zamówienie", "dostawa", "reklamacja", "łódź", "prośba", "termin",
                              "płatność", "oferta", "umowa", "serwis", "awaria", "klient", "żółty", "gwarancja",
                              "naprawa", "wysyłka", "kurier", "zwrot", "pilne", "Gdańsk", "Kraków", "numer",
                              "zlecenie", "przesyłka", "paczka", "odbiór", "magazyn", "cena", "rabat"};

std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
    if (rng() % 7 == 0) out += std::to_string(rng() % 10000);
  }
  return out;
}

constexpr const char* kInsert =
    "INSERT INTO messages (folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
    "preview, body_text, body_html, attachments, has_attachments, body_size) "
    "VALUES (1, ?1, ?2, ?3, ?4, ?5, 'biuro@firma.pl', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// The insert trigger's statement, once for the rows of a batch.
constexpr const char* kIndexBatch =
    "INSERT OR REPLACE INTO mail_index (rowid, addrs, subject, body) SELECT id, "
    "replace(replace(from_name || ' ' || from_addr || ' ' || to_addrs || ' ' || cc_addrs, 'ł', 'l'), 'Ł', 'L'), "
    "replace(replace(subject, 'ł', 'l'), 'Ł', 'L'), replace(replace(substr(body_text, 1, 200000), 'ł', 'l'), 'Ł', "
    "'L') FROM messages WHERE id BETWEEN ?1 AND ?2";

void BM_InsertMessages(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  const int index_mode = static_cast<int>(state.range(1));
  torvelle::test::TempDir dir("store-bench-insert");
  auto path = dir / "p.db";
  auto opened = open_store(path);
  if (!opened.ok()) {
    state.SkipWithError(error_debug(opened.error()).c_str());
    return;
  }
  Connection& conn = *opened;
  (void)conn.exec(
      "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES (1, 'A', 'biuro@firma.pl', 'a', 'i', 993, 'tls', 's', 465, 'tls');"
      "INSERT INTO folders (id, account_id, path, name) VALUES (1, 1, 'INBOX', 'Inbox');");
  if (index_mode != 0) (void)conn.exec("DROP TRIGGER mail_index_insert");

  // Prepared message texts, so that the timing measures the database and not the generator.
  std::mt19937 rng(7);
  struct Msg {
    std::string subject, from_name, from_addr, cc, body, html, attachments;
  };
  std::vector<Msg> samples(256);
  for (Msg& m : samples) {
    m.subject = "Re: " + words(rng, 6);
    m.from_name = words(rng, 2);
    m.from_addr = "klient" + std::to_string(rng() % 500) + "@example.pl";
    m.cc = rng() % 3 == 0 ? "kopia@firma.pl" : "";
    m.body = words(rng, 250 + static_cast<int>(rng() % 250));
    m.html = "<div><p>" + m.body + "</p></div>";
    m.attachments = rng() % 4 == 0 ? "[{\"name\":\"skan.pdf\",\"size\":48211,\"mime\":\"application/pdf\"}]" : "[]";
  }

  std::int64_t uid = 0;
  for (auto _ : state) {
    auto tx = begin_transaction(conn);
    std::int64_t first_id = 0;
    for (int i = 0; i < batch; ++i) {
      const Msg& m = samples[static_cast<std::size_t>(uid) % samples.size()];
      ++uid;
      auto st = conn.prepare_cached(kInsert);
      if (!st.ok()) {
        state.SkipWithError("prepare failed");
        return;
      }
      st->bind_all(uid, "<" + std::to_string(uid) + "@example.pl>", m.subject, m.from_name, m.from_addr, m.cc,
                   1'700'000'000 + uid, std::string_view(m.body).substr(0, 160), m.body, m.html, m.attachments,
                   m.attachments.size() > 2 ? 1 : 0, static_cast<std::int64_t>(m.body.size() + m.html.size()));
      auto r = st->run();
      if (!r.ok()) {
        state.SkipWithError(error_debug(r.error()).c_str());
        return;
      }
      if (i == 0) first_id = conn.last_insert_rowid();
    }
    if (index_mode == 1) {
      auto st = conn.prepare_cached(kIndexBatch);
      if (!st.ok() || (st->bind_all(first_id, conn.last_insert_rowid()), !st->run().ok())) {
        state.SkipWithError("index batch failed");
        return;
      }
    }
    if (!tx.ok() || !tx->commit().ok()) {
      state.SkipWithError("commit failed");
      return;
    }
  }
  // After the timed loop: fold the log into the file to measure what the messages take.
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const double bytes = static_cast<double>(std::filesystem::file_size(path));
  state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(uid), benchmark::Counter::kIsRate);
  state.counters["messages"] = static_cast<double>(uid);
  state.counters["db_bytes"] = bytes;
  state.counters["db_bytes_per_message"] = bytes / static_cast<double>(uid);
}
// Real time: the rate includes the waits for the disk at each commit, which CPU time leaves out.
BENCHMARK(BM_InsertMessages)
    ->Args({1, 0})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Args({20, 2})
    ->Args({500, 0})
    ->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
