// Automatic replies on loopback, one iteration each: (a) the forced server sync of a saved
// reply (ManageSieve over STARTTLS: upload and activate) beside sieve-connect doing the same
// upload and activation; (b) the app-side replier answering 50 queued messages through aiosmtpd
// with copies in Dovecot's Sent, beside Pigeonhole answering 50 deliveries by dovecot-lda.
#include <benchmark/benchmark.h>

#include <fstream>

#include "i18n/i18n.h"
#include "invites/sieve_script.h"
#include "invites/vacation_replier.h"
#include "invites/vacation_server.h"
#include "runtime/clock.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace torvelle::invites {
namespace {

// Times installing and sending out-of-office replies against local servers, one approach per
// benchmark. Three of the four start their servers first and then build a Profile, because the
// account row needs the ports; the sieve-connect one talks to Dovecot without a store. Profile
// owns the store, and SyncStore::begin gives the code under test access to it. Rows are written
// before the timed loop, and an unexpected result marks the run as skipped with an error instead
// of passing as a valid time.
struct Profile {
  test::TempDir dir{"torvelle-bench-vacation"};
  store::Store store;
  // Fills a new database with account 1, its INBOX and its Sent folder, all tied to the given
  // ports. A failure throws, so no benchmark goes on with a half-filled store.
  Profile(const test::DovecotServer& d, std::uint16_t smtp_port) {
    auto conn = store::open_store(dir.path() / "quillmar.db");
    if (!conn) throw std::runtime_error("open_store");
    auto done = conn->exec(
        "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
        "smtp_security) VALUES (1, 'Biuro', 'biuro@firma.example', 'tester', 'localhost', " +
        std::to_string(d.imap_port()) + ", 'starttls', '127.0.0.1', " + std::to_string(smtp_port) +
        ", 'none');"
        "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
        "INSERT INTO folders (id, account_id, path, name, role, role_primary) VALUES (2, 1, 'Sent', 'Sent', 'sent', 1);"
        "INSERT INTO settings (key, value) VALUES ('vacation.sieve_port', '" +
        std::to_string(d.sieve_port()) + "')");
    if (!done) throw std::runtime_error(error_debug(done.error()));
    // From here on the store owns the connection, so exec has to reach it through store_lock.
    store::store_put(store, std::move(*conn));
  }
  // Holds the store lock for this one call. A failed lock or statement throws with the SQL as its
  // message, which shows the setup step that broke.
  void exec(const std::string& sql) {
    auto g = store::store_lock(store);
    if (!g || !g->conn().exec(sql)) throw std::runtime_error(sql);
  }
};

VacationRow reply_row() {
  VacationRow row;
  row.enabled = true;
  row.subject = "Urlop";
  row.body = "Dzień dobry,\nwracam 14 lipca.\n\nPozdrawiam";
  row.days = 4;
  row.mode = "server";
  return row;
}

// Quota is switched off for all the benchmarks here. Only the Pigeonhole one passes a submission
// port, so that the server's own replies end up in its SmtpServer sink.
test::DovecotOptions sieve_options(std::uint16_t submission = 0) {
  test::DovecotOptions o;
  o.managesieve = true;
  o.quota = false;
  o.submission_port = submission;
  return o;
}

void BM_VacationSetForce(benchmark::State& state) {
  i18n::set_ui_language(i18n::kEnglish);
  // Set before the first connection, so that the TLS client can verify the test server's
  // certificate against the test CA.
  setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  test::DovecotServer d(sieve_options());
  Profile p(d, 25);
  p.exec("INSERT INTO vacation (account_id, enabled, body, mode) VALUES (1, 1, 'Wracam 14 lipca.', 'server')");
  auto sync = sync::SyncStore::begin(p.store);
  // The first login of a new server starts its auth and ManageSieve processes: warm it up first.
  (void)vacation_sync_server(*sync, 1, d.password(), today_local(), true);
  for (auto _ : state) {
    auto r = vacation_sync_server(*sync, 1, d.password(), today_local(), true);
    // A sync can succeed and still report the reply as not active on the server, so both results
    // are checked.
    if (!r || !r->server_on) state.SkipWithError("not installed");
  }
}
// Wall time is the figure that counts: much of the work happens in the server's processes, and
// this process's CPU time would miss it.
BENCHMARK(BM_VacationSetForce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SieveConnectUploadActivate(benchmark::State& state) {
  setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  test::DovecotServer d(sieve_options());
  test::TempDir dir{"torvelle-bench-sieve-connect"};
  const auto script = dir.path() / "vacation.sieve";
  // The stream is a temporary that closes at the end of the statement, so the script is complete
  // on disk before sieve-connect reads it. The commands file below relies on the same.
  std::ofstream(script, std::ios::binary) << vacation_script(reply_row(), {"biuro@firma.example"}, false);
  const auto commands = dir.path() / "commands";
  std::ofstream(commands) << "put " << script.string() << " torvelle-vacation\nactivate torvelle-vacation\n";
  // "--passwordfd 0" makes sieve-connect read the password from standard input, hence the password
  // and newline passed as the command's input.
  auto run = [&] {
    return test::run_command({"/usr/bin/sieve-connect", "-s", "localhost", "-p", std::to_string(d.sieve_port()),
                                "-u", d.user(), "--tlscafile", test::test_ca_file().string(), "--passwordfd", "0",
                                "--exec", commands.string()},
                             d.password() + "\n");
  };
  (void)run();
  for (auto _ : state) {
    auto r = run();
    if (!r || r->exit_code != 0) state.SkipWithError("sieve-connect failed");
  }
}
BENCHMARK(BM_SieveConnectUploadActivate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string customer_mail(int i) {
  return "From: Klient " + std::to_string(i) + " <klient" + std::to_string(i) +
         "@example.com>\r\nTo: biuro@firma.example\r\nSubject: Pytanie\r\nMessage-ID: <q" + std::to_string(i) +
         "@example.com>\r\n\r\nDzien dobry\r\n";
}

// range(0): 1 with the copies in Sent, 0 without.
void BM_RunAutoreply50(benchmark::State& state) {
  i18n::set_ui_language(i18n::kEnglish);
  setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  test::SmtpServer sink;
  test::DovecotServer d(sieve_options());
  Profile p(d, sink.port());
  // One clock reading serves all the rows and the run itself: the reply was enabled a day before
  // it and the mails arrived a minute before it, so they fall within the enabled time.
  const std::int64_t now = runtime::clock().unix_seconds();
  p.exec("INSERT INTO vacation (account_id, enabled, body, mode, enabled_at) VALUES (1, 1, 'Wracam 14 lipca.', "
         "'app', " + std::to_string(now - 86400) + ")");
  // Row ids and uids start at 1 while senders start at 0: the first pass writes message 1 from
  // klient0 and queues it for account 1.
  for (int i = 0; i < 50; ++i) {
    p.exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, "
           "body_text, body_html, message_id) VALUES (" + std::to_string(i + 1) + ", 1, " + std::to_string(i + 1) +
           ", 's', '', 'klient" + std::to_string(i) + "@example.com', '', " + std::to_string(now - 60) +
           ", '', '', '', 'q" + std::to_string(i) + "@example.com');"
           "INSERT INTO vacation_queue (message_id, account_id, added) VALUES (" + std::to_string(i + 1) + ", 1, " +
           std::to_string(now) + ")");
  }
  if (state.range(0) == 0) p.exec("UPDATE accounts SET save_sent = 0");
  auto sync = sync::SyncStore::begin(p.store);
  for (auto _ : state) {
    // The queue is filled once, ahead of the loop, so raising the iteration count also means
    // queueing the mails again.
    auto r = run_autoreply(*sync, 1, d.password(), now);
    if (!r || *r != 50) state.SkipWithError("not 50 replies");
  }
}
BENCHMARK(BM_RunAutoreply50)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PigeonholeAnswers50(benchmark::State& state) {
  setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  test::SmtpServer sink;
  test::DovecotServer d(sieve_options(sink.port()));
  Profile p(d, sink.port());
  p.exec("INSERT INTO vacation (account_id, enabled, body, mode) VALUES (1, 1, 'Wracam 14 lipca.', 'server')");
  auto sync = sync::SyncStore::begin(p.store);
  // An error reported before the loop keeps the loop body from running, so no deliveries are timed
  // without a script.
  if (!vacation_sync_server(*sync, 1, d.password(), today_local(), true)) state.SkipWithError("no script");
  for (auto _ : state) {
    for (int i = 0; i < 50; ++i) {
      if (!d.deliver(customer_mail(i), "klient" + std::to_string(i) + "@example.com")) state.SkipWithError("lda");
    }
  }
  // Counts what the sink received over the whole run, so the expected 50 belongs to a single
  // iteration.
  if (sink.messages().size() != 50) state.SkipWithError("not 50 replies");
}
BENCHMARK(BM_PigeonholeAnswers50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace torvelle::invites
