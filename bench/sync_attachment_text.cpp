// A sync of new mail whose messages carry three 200 KB documents each (a PDF, a DOCX and an
// ODT), with attachment text extraction on and off: the account run called directly against a
// throwaway Dovecot, after a first run over the empty inbox. With extraction on, the documents
// of a batch's messages are all read by one child of torvelle-extract; batches are read side by
// side.
//   ./build/bench/bench_sync_attachment_text --benchmark_counters_tabular=true
// SYNC_TEXT_BENCH_MESSAGES overrides the count (default 1000).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "attachment_text/extractor.h"
#include "imap/imap_settings.h"
#include "lib/base64.h"
#include "platform/credential_store.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/documents.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/schedule.h"
#include "sync/sync_state.h"
#include "sync_run/account_run.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

// Text that is not a number reads as 0 and is raised to 1, so the rate is never computed over zero
// messages.
int message_count() {
  if (const char* v = std::getenv("SYNC_TEXT_BENCH_MESSAGES")) return std::max(1, std::atoi(v));
  return 1000;
}

// One server for the whole run, stopped at exit, which removes its mail and configuration.
test::DovecotServer& server() {
  // Started by the first call. The storage quota is 64 GiB, given in KiB. Each variant has its own
  // user and so its own inbox; otherwise the second to run would also find the first one's mail.
  static test::DovecotServer s([] {
    test::DovecotOptions o;
    o.quota_messages = 1000000;
    o.quota_storage_kib = 64 * 1024 * 1024;
    o.extra_users = {{"on", "on-pass"}, {"off", "off-pass"}};
    return o;
  }());
  return s;
}

// The same seed gives the same text. The word is picked from the top byte because the low bits of
// such a generator repeat after a few steps. The result ends with a whole word, so it can be a few
// bytes longer than asked.
std::string words(std::size_t bytes, std::uint32_t seed) {
  static const char* kWords[] = {"invoice", "order", "delivery", "deadline", "payment", "contract", "client"};
  std::string out;
  std::uint32_t x = seed;
  while (out.size() < bytes) {
    x = x * 1664525u + 1013904223u;
    out += kWords[(x >> 24) % 7];
    out += ' ';
  }
  return out;
}

// Writes one part, with its opening delimiter but no closing one. The base64 is cut to the 76
// characters MIME allows in a line, and the last line also ends in CRLF, so the next delimiter
// starts a line.
std::string attach(const std::string& name, const std::string& bytes) {
  std::string b = base64_encode(bytes), lines;
  for (std::size_t i = 0; i < b.size(); i += 76) lines += b.substr(i, 76) + "\r\n";
  return "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + lines;
}

std::string message(int i) {
  const std::string text = words(200'000, static_cast<std::uint32_t>(i) + 1);
  std::vector<std::string> pages;
  std::string docx_body, odt_body;
  // The text is only lower-case letters and spaces, so it goes into the PDF string and the XML
  // without escaping.
  for (std::size_t at = 0; at < text.size(); at += 700) {
    const std::string line = text.substr(at, 700);
    // A text line adds about 151 bytes, so a page takes some 40 of them before it passes 6000. The
    // height falls from 780 to no less than 780 - 9 * 50 = 330, so the unsigned subtraction cannot
    // wrap.
    if (pages.empty() || pages.back().size() > 6000) pages.emplace_back();
    pages.back() += "BT /F1 8 Tf 20 " + std::to_string(780 - 9 * (pages.back().size() / 120 % 80)) + " Td (" +
                    line.substr(0, 120) + ") Tj ET\n";
    docx_body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
    odt_body += "<text:p>" + line + "</text:p>";
  }
  return "From: client" + std::to_string(i % 50) + "@example.org\r\nTo: office@example.com\r\nSubject: documents " +
         std::to_string(i) + "\r\nMessage-ID: <docs" + std::to_string(i) +
         "@example.org>\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nAttached.\r\n" +
         attach("a.pdf", test::pdf_with_pages(pages)) + attach("b.docx", test::docx(docx_body)) +
         attach("c.odt", test::odt(odt_body)) + "--b--\r\n";
}

void BM_Sync(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  // The name must be one of the server's extra users, whose passwords are the name followed by
  // "-pass".
  const std::string user = on ? "on" : "off";
  const int n = message_count();
  attachment_text::set_default_extractor_executable(std::filesystem::path(TORVELLE_BINARY_DIR) / "torvelle-extract");
  for (auto _ : state) {
    // Declared before the store, so the directory is removed after the store is gone.
    test::TempDir dir("torvelle-bench-text");
    auto conn = store::open_store(dir / "quillmar.db");
    if (!conn.ok()) throw std::runtime_error(error_display(conn.error()));
    store::Store st;
    store::store_put(st, std::move(conn).value());
    platform::set_credential_store(platform::make_memory_credential_store());
    {
      // The block gives the lock back before the account run is handed the same store.
      auto g = store::store_lock(st);
      (void)store::execute(g->conn(),
                           "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                           "smtp_host, smtp_port, smtp_security) VALUES (1, 'b', 'b@x', ?2, '127.0.0.1', ?1, "
                           "'none', '127.0.0.1', 25, 'none')",
                           server().imap_port(), user);
      // Only the Off variant writes the setting; On relies on extraction being the default.
      if (!on) (void)store::execute(g->conn(), "INSERT INTO settings (key, value) VALUES ('search.attachments', '0')");
    }
    (void)imap::credential_entry("imap-1")->set_password(user + "-pass");
    SyncState sync_state;
    sync::SchedulerShared shared;
    sync_run::account_sync_run(st, sync_state, shared, 1, false, {});
    // Builds and appends at most 50 messages at a time, so only that many are in memory: 120 would
    // go as 50, 50 and 20. All of it happens before the clock below is read.
    for (int from = 0; from < n; from += 50) {
      std::vector<std::string> batch;
      for (int i = from; i < std::min(n, from + 50); ++i) batch.push_back(message(i));
      auto r = server().append_messages("INBOX", batch, {}, user);
      if (!r.ok()) throw std::runtime_error(error_display(r.error()));
    }
    const auto t0 = Clock::now();
    sync_run::account_sync_run(st, sync_state, shared, 1, false, {});
    // The benchmark's own time also covers the setup and the appends, so wall_s is the figure to
    // compare.
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    auto g = store::store_lock(st);
    // A failed count shows as -1. The rate divides the number appended, not the number stored, so
    // it holds only if the messages counter equals n.
    auto texts = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM attachment_texts");
    auto messages = store::query_one<std::int64_t>(g->conn(), "SELECT count(*) FROM messages");
    state.counters["messages"] = static_cast<double>(messages.ok() ? *messages : -1);
    state.counters["texts"] = static_cast<double>(texts.ok() ? *texts : -1);
    state.counters["wall_s"] = seconds;
    state.counters["msgs_per_s"] = static_cast<double>(n) / seconds;
    // The guard would otherwise hold the lock to the end of the pass, past store_take on the same
    // store.
    g->unlock();
    store::store_take(st);
  }
}
// One pass only: the server outlives it and keeps the user's mail, so a second would not start
// from an empty inbox.
BENCHMARK(BM_Sync)->Name("SyncAttachmentText/On")->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Sync)->Name("SyncAttachmentText/Off")->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
