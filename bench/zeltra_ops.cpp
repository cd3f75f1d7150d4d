// Zeltra commands over https against the local Zeltra stand-in, each against curl replaying the
// requests the command sent (one connection each, "Connection: close", summing %{time_total}),
// so the difference is this program's own share:
//  - BM_ZeltraCommands: each command 100 times; p50 of ours and of curl per command.
//  - BM_ZeltraUpload: zeltra_attach of a 20 MiB file from disk against curl -F of the same file
//    with the same headers plus the replayed list requests; the peak resident size above the
//    size before the run.
//  - BM_ZeltraMatchSuggest: 1,000 open tickets against 500 open tasks; the whole command, the two
//    list requests alone, and the time the Store lock is held for the candidates.
// Run by hand: build/bench/bench_zeltra_ops (curl must be on PATH).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "connectors/zeltra/files.h"
#include "connectors/zeltra/lifecycle.h"
#include "connectors/zeltra/match.h"
#include "connectors/zeltra/prepare.h"
#include "connectors/zeltra/task_edit.h"
#include "connectors/zeltra/tasks.h"
#include "lib/app.h"
#include "platform/credential_store.h"
#include "profiles/profiles.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/zeltra_standin.h"

namespace {

using namespace torvelle;
using namespace torvelle::connectors;
using Clock = std::chrono::steady_clock;
using test::StandInRequest;

// Measures connector commands by running them against a local server that records their requests,
// then replaying those requests through curl. Setup supplies the server, a store with one account
// and connector, and a fixed wall clock. The request record is cleared before a measured command,
// since setup calls and earlier replays land in it too. Results are published as counters; the
// benchmark's own time column also takes in the curl runs and other work inside the loop, so it is
// not the figure to compare.
constexpr std::int64_t kNow = 1780000000;
constexpr const char* kPassword = "bench-zeltra-pw";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// for 100 samples, index 50, the 51st smallest. An empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Wraps a string as one shell word. A single quote inside closes the quoting, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Returns milliseconds from the one number curl prints, as "0.0125" becomes 12.5. The time is
// curl's own, so starting the shell and the process is not counted. Gives 0 when the command
// cannot be started.
double curl_run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {0};
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  buf[n] = 0;
  return std::atof(buf) * 1000.0;
}

// Builds the command up to the headers; the caller adds the body and the URL. skip_type leaves out
// the recorded content type, because with -F curl must write its own multipart boundary.
std::string curl_head(const StandInRequest& r, bool skip_type = false) {
  std::string cmd = "curl -s -o /dev/null --http1.1 -w '%{time_total}' --cacert " +
                    shell_quote(test::test_ca_file().string()) + " -X " + r.method + " -H 'Connection: close'";
  for (const auto& [name, value] : r.headers) {
    // curl works out the host and length itself, and the connection header is already set above.
    // The comparison is case-sensitive, so it relies on lower-case names in the record.
    if (name == "host" || name == "content-length" || name == "connection" || name.starts_with("local_") ||
        name.starts_with("remote_") || name == "user-agent" || (skip_type && name == "content-type"))
      continue;
    cmd += " -H " + shell_quote(name + ": " + value);
  }
  return cmd;
}

// --data-binary sends the body without stripping line breaks. The body travels on the command
// line, which suits small requests; the 20 MiB file goes through -F from disk instead.
double curl_replay(const std::string& base, const StandInRequest& r) {
  std::string cmd = curl_head(r);
  if (!r.body.empty()) cmd += " --data-binary " + shell_quote(r.body);
  return curl_run(cmd + " " + shell_quote(base + r.target));
}

// Reads the highest resident size since the last reset. Skipping the six characters of the label
// leaves the number, and parsing stops at the unit: "VmHWM: 20480 kB" gives 20480. Returns 0 if
// the line is absent.
std::size_t peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}
// The current resident size, as opposed to the peak; the upload takes it as its starting level.
std::size_t rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}
// Writing 5 here makes Linux set the peak resident size back to the current one, so a later
// peak_rss_kib leaves out earlier, higher use. The write is flushed when the stream closes on
// return.
void peak_reset() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct Setup {
  test::TempDir dir{"torvelle-bench-zeltra"};
  runtime::FakeClock clock;
  runtime::ScopedClock scoped{clock};
  std::shared_ptr<store::Store> store = std::make_shared<store::Store>();
  test::ZeltraStandIn z{"anna", kPassword, true};
  App app;
  std::int64_t connector = 0;

  Setup() {
    ::setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
    // Only the program's wall clock is fixed; the measurements use steady_clock and keep running.
    clock.set_unix_seconds(kNow);
    // Keeps the connector's password in memory, away from the credential store of the machine
    // running the benchmark.
    platform::set_credential_store(platform::make_memory_credential_store());
    store::store_put(*store, std::move(store::open_store(dir / "quillmar.db")).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@f.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');"
         "INSERT INTO clients (id, email, name, domain) VALUES (1, 'jan@klient.example', 'Jan Kowalski', "
         "'klient.example');");
    z.add_employee(7, "anna", "Nowak", "Anna");
    // Customers 200 to 239 are the ones the matching benchmark spreads its tasks over. Customer
    // 300 with contact 15 is the pair that form() names.
    for (int i = 0; i < 40; ++i) z.add_customer(200 + i, "Klient " + std::to_string(i));
    z.add_customer(300, "Klient SA");
    z.add_contact(300, 15, "Jan Kowalski");
    auto g = std::move(store::store_lock(*store)).value();
    (void)store::execute(g.conn(), "INSERT INTO connectors (kind, name, config) VALUES ('zeltra', 'Z', ?1)",
                         nlohmann::json{{"baseUrl", z.base_url()}, {"username", "anna"}}.dump());
    // Read under the same lock as the insert, so no other insert on the connection can change the
    // value in between.
    connector = g.conn().last_insert_rowid();
    g.unlock();
    (void)connector_secret_set(connector, kPassword);
  }
  void exec(const std::string& sql) { (void)(*store::store_lock(*store))->exec(sql); }
  // Adds an open ticket with one incoming message and returns the ticket's id. The message reuses
  // that id as its uid, which keeps uids distinct within folder 1.
  std::int64_t ticket(const std::string& subject) {
    auto g = std::move(store::store_lock(*store)).value();
    (void)store::execute(g.conn(),
                         "INSERT INTO tickets (account_id, client_id, subject, norm_subject, status, created_at, "
                         "updated_at, last_message_at) VALUES (1, 1, ?1, ?1, 'open', ?2, ?2, ?2)",
                         subject, kNow);
    // Must be read before the message is inserted, which would replace the value with the
    // message's own row id.
    const auto id = g.conn().last_insert_rowid();
    (void)store::execute(g.conn(),
                         "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, "
                         "to_addrs, date, outgoing, preview, body_text, body_html) VALUES (1, ?1, ?1, 1, ?2, '', "
                         "'jan@klient.example', '', ?3, 0, '', 'Nie działa.', '')",
                         id, subject, kNow);
    return id;
  }
  ZeltraForm form() {
    ZeltraForm f;
    f.customer_id = 300;
    f.contact_id = 15;
    f.source = "EMA";
    f.task_type = "SER";
    f.subject = "Awaria drukarki";
    f.body = "Nie drukuje.";
    return f;
  }
};

void BM_ZeltraCommands(benchmark::State& state) {
  Setup s;
  const auto linked = s.ticket("Awaria drukarki");
  (void)ticket_send_to_zeltra(s.app, *s.store, linked, s.connector, s.form());
  (void)zeltra_start(s.app, *s.store, linked, s.connector);
  const std::string base = s.z.server().base_url();
  struct Op {
    const char* name;
    std::function<void(int)> run;
  };
  // Sending links a ticket to a task, so each of the 100 send runs gets a ticket that has not been
  // sent yet. The count has to match the inner loop below.
  std::vector<std::int64_t> fresh;
  for (int i = 0; i < 100; ++i) fresh.push_back(s.ticket("Zgłoszenie " + std::to_string(i)));
  // The order matters: commands listed after "send" meet a server that has already taken 100 sends
  // and their replays. The lambdas capture by reference and must not outlive this function.
  const std::vector<Op> ops = {
      {"prepare", [&](int) { (void)zeltra_prepare(*s.store, linked, s.connector); }},
      {"contacts", [&](int) { (void)zeltra_contacts(*s.store, linked, s.connector, 300); }},
      {"send", [&](int i) { (void)ticket_send_to_zeltra(s.app, *s.store, fresh[static_cast<std::size_t>(i)], s.connector, s.form()); }},
      {"ticket_tasks", [&](int) { (void)zeltra_ticket_tasks(*s.store, linked, s.connector); }},
      {"start", [&](int) { (void)zeltra_start(s.app, *s.store, linked, s.connector); }},
      {"finish_prepare", [&](int) { (void)zeltra_finish_prepare(*s.store, linked, s.connector); }},
      {"work_time", [&](int) { (void)zeltra_work_time(*s.store, s.connector, "2026-05-28 08:00", "2026-05-28 16:00"); }},
      {"task_get", [&](int) { (void)zeltra_task_get(*s.store, linked, s.connector); }},
      {"task_update",
       [&](int i) {
         ZeltraUpdate u;
         // The subject differs on each pass, so an update always carries a change from the one
         // before.
         u.subject = "Awaria drukarki " + std::to_string(i);
         (void)zeltra_task_update(s.app, *s.store, linked, s.connector, u);
       }},
      {"files", [&](int) { (void)zeltra_files(*s.store, linked, s.connector); }},
      {"attach_sources", [&](int) { (void)zeltra_attach_sources(*s.store, linked); }},
  };
  for (auto _ : state) {
    for (const auto& op : ops) {
      std::vector<double> ours, curl;
      for (int i = 0; i < 100; ++i) {
        // Drops the requests of the previous pass, including curl's replays, so that the record
        // holds this command's requests alone.
        s.z.clear_requests();
        const auto start = Clock::now();
        op.run(i);
        ours.push_back(ms(Clock::now() - start));
        double sum = 0;
        // The replay starts after our time is taken. A command that sends several requests is
        // compared with their sum, and one that sends none gets a curl figure of 0.
        for (const auto& r : s.z.requests()) sum += curl_replay(base, r);
        curl.push_back(sum);
      }
      state.counters[std::string(op.name) + "_p50_ms"] = median(ours);
      state.counters[std::string("curl_") + op.name + "_p50_ms"] = median(curl);
    }
  }
}
BENCHMARK(BM_ZeltraCommands)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZeltraUpload(benchmark::State& state) {
  Setup s;
  const auto linked = s.ticket("Awaria drukarki");
  (void)ticket_send_to_zeltra(s.app, *s.store, linked, s.connector, s.form());
  const auto file = s.dir / "duzy.bin";
  {
    // Writes 20 chunks of 1 MiB, 20,971,520 bytes in all. The enclosing block closes the file
    // before the upload opens it.
    std::ofstream out(file, std::ios::binary);
    std::string chunk(1 << 20, 'z');
    for (int i = 0; i < 20; ++i) out << chunk;
  }
  profiles::Registry reg;
  reg.active = "default";
  profiles::Profiles profiles(s.dir.path(), nullptr, reg);
  profiles.locked = false;
  const std::string base = s.z.server().base_url();
  for (auto _ : state) {
    // The stand-in lives in this process and keeps its own copies of what it receives; the upload
    // runs in a child of its own, so the child's peak above its start is the upload's alone.
    int fds[2];
    if (::pipe(fds) != 0) state.SkipWithError("pipe");
    s.z.clear_requests();
    // The server's threads go on in the parent, so the child's requests are recorded there and can
    // be replayed afterwards. The child leaves through _exit, which skips the destructors of the
    // Setup it shares with the parent.
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      ZeltraAttachInput in;
      in.path = file.string();
      // The order is idle size, reset, upload, peak. Without the reset, the peak could be one the
      // child had reached before the upload.
      const std::size_t idle = rss_kib();
      peak_reset();
      const auto start = Clock::now();
      auto r = zeltra_attach(s.app, *s.store, profiles, linked, s.connector, in, true);
      const double took = ms(Clock::now() - start);
      const std::size_t peak = peak_rss_kib();
      // Time in milliseconds, growth in MiB and a success flag. An idle size of 30,720 KiB and a
      // peak of 51,200 give 20.0. The casts come before the subtraction because unsigned values
      // would wrap if the peak were the lower one.
      double out[3] = {took, (static_cast<double>(peak) - static_cast<double>(idle)) / 1024.0, r.ok() ? 1.0 : 0.0};
      (void)!::write(fds[1], out, sizeof out);
      ::_exit(0);
    }
    ::close(fds[1]);
    // Starts as zeros so that a child that dies early counts as a failed upload: the parent has
    // closed its write end, so the read ends without data and the flag stays 0.
    double got[3] = {0, 0, 0};
    (void)!::read(fds[0], got, sizeof got);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    if (got[2] != 1.0) state.SkipWithError("the upload failed");
    double curl = 0;
    for (const auto& req : s.z.requests()) {
      // The file upload is sent again from disk as a form; the other requests are replayed with
      // their recorded bodies.
      if (req.target.find("dhtmlxform_item_upload.php") != std::string::npos)
        curl += curl_run(curl_head(req, true) + " -F " + shell_quote("file=@" + file.string()) + " " +
                         shell_quote(base + req.target));
      else
        curl += curl_replay(base, req);
    }
    state.counters["upload_ms"] = got[0];
    state.counters["curl_upload_ms"] = curl;
    state.counters["peak_above_idle_mib"] = got[1];
  }
}
BENCHMARK(BM_ZeltraUpload)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ZeltraMatchSuggest(benchmark::State& state) {
  Setup s;
  static const char* kWords[] = {"drukarka", "serwer", "poczta", "faktura", "umowa", "router", "skaner", "licencja",
                                 "backup", "monitor", "telefon", "toner", "konto", "haslo", "siec", "kopia"};
  // Task 17, for example, is an "AKT" task of customer 217 titled "Awaria serwer serwer ZAM17".
  // The i % 8 in the date keeps the days between 20 and 27.
  for (int i = 0; i < 500; ++i) {
    test::ZeltraTaskModel t;
    t.status = i % 2 ? "AKT" : "WPR";
    t.customer = 200 + i % 40;
    t.employee = 7;
    t.title = std::string("Awaria ") + kWords[i % 16] + " " + kWords[(i / 16) % 16] + " ZAM" + std::to_string(i);
    t.entered = "2026-05-2" + std::to_string(i % 8) + " 10:00:00";
    s.z.add_task(t);
  }
  // ticket() takes the lock anew on each call but works on the same connection, so this
  // transaction spans all 1,000 calls and saves a commit for each of their 2,000 inserts.
  s.exec("BEGIN");
  // Ticket numbers repeat after 700 while task numbers stop at 499. Tickets 500 to 699 therefore
  // share no number with a task, and the other 800 do: ticket 705 carries ZAM5, like task 5.
  for (int i = 0; i < 1000; ++i)
    (void)s.ticket(std::string("Awaria ") + kWords[i % 16] + " " + kWords[(i / 7) % 16] + " ZAM" + std::to_string(i % 700));
  s.exec("COMMIT");
  auto loaded = zeltra_connector_load(*s.store, s.connector);
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = zeltra_match_suggest(*s.store, s.connector);
    const double whole = ms(Clock::now() - start);
    // Fetches the lists a second time on their own. beyond_fetch_ms is thus the difference of two
    // separate runs, such as 40 - 30 = 10, and varies with the noise of both.
    const auto fetch_start = Clock::now();
    (void)zeltra_open_tasks(loaded->client);
    const double fetch = ms(Clock::now() - fetch_start);
    // The inner block releases the lock before the time is read, so the figure covers taking the
    // lock, both queries and the release.
    const auto lock_start = Clock::now();
    {
      auto g = std::move(store::store_lock(*s.store)).value();
      (void)linked_external_ids(g.conn(), s.connector);
      (void)zeltra_match_candidates(g.conn(), loaded->row, std::nullopt);
    }
    const double held = ms(Clock::now() - lock_start);
    state.counters["suggest_ms"] = whole;
    state.counters["list_fetch_ms"] = fetch;
    state.counters["beyond_fetch_ms"] = whole - fetch;
    state.counters["store_held_ms"] = held;
    // -1 marks a failed command, to tell it from a run that found no pairs.
    state.counters["pairs"] = r.ok() ? static_cast<double>(r->size()) : -1;
  }
}
BENCHMARK(BM_ZeltraMatchSuggest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One bare request (the employee list) through the connector layer against curl's replay of it:
// the share of the HTTP layer in every command's figure.
void BM_ZeltraOneRequest(benchmark::State& state) {
  Setup s;
  auto loaded = zeltra_connector_load(*s.store, s.connector);
  const std::string base = s.z.server().base_url();
  for (auto _ : state) {
    std::vector<double> ours, curl;
    for (int i = 0; i < 100; ++i) {
      s.z.clear_requests();
      const auto start = Clock::now();
      (void)zeltra_call(loaded->client, "GET", "php/employees_data.php?id_bgkh=-1", "x");
      ours.push_back(ms(Clock::now() - start));
      // The record was cleared just before the call, so entry 0 is the request just sent. If
      // nothing was recorded, at() throws instead of replaying something undefined.
      curl.push_back(curl_replay(base, s.z.requests().at(0)));
    }
    state.counters["request_p50_ms"] = median(ours);
    state.counters["curl_request_p50_ms"] = median(curl);
  }
}
BENCHMARK(BM_ZeltraOneRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
