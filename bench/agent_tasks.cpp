// The outside-task tools against the local stand-ins (plain http on 127.0.0.1):
//  - BM_AgentRefresh: 200 refresh_external_task calls on one Jira link through the tool
//    dispatcher, 200 of the same refresh run directly (the refresh command's body), and curl
//    replaying each call's logged requests (one connection each, "Connection: close", the sum of
//    %{time_total} per call).
//  - BM_AgentList: 200 list_external_tasks calls against 500 open Zeltra tasks for a ticket that
//    gets scored, beside the Zeltra task-list command and curl's replay of each call's chain.
// p50 and p95 in milliseconds of each; the tool call's share is the difference to the others.
// Run by hand: build/bench/bench_agent_tasks (curl must be on PATH).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "connectors/operations.h"
#include "connectors/records.h"
#include "connectors/zeltra/match.h"
#include "mcp/tools/dispatch.h"
#include "mcp/tools/tool_table.h"
#include "platform/credential_store.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/connector_standin.h"
#include "support/temp_dir.h"
#include "support/tool_host.h"
#include "support/zeltra_standin.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;
using test::StandInRequest;

// Times the same work three ways against a server on this machine and reports percentiles for
// each. Each benchmark builds a fresh Profile, a temporary store with one account under a fixed
// clock, then adds a connector and a ticket. A round clears the server's request log, times the
// dispatched tool call, copies the requests it caused, times the direct call and hands the copy to
// chain_replay. The copy has to come before the direct call so that it holds the tool call's
// requests alone. Durations come from steady_clock, so the fake clock has no effect on them.
constexpr std::int64_t kNow = 1780000000;
constexpr int kCalls = 200;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the vector by value because it sorts, so the caller's samples keep their call order. The
// index is q * (size - 1) rounded to the nearest: 200 samples at q = 0.95 give 0.95 * 199 + 0.5 =
// 189.55, so index 189. An empty vector gives 0, and that test also keeps size() - 1 from wrapping
// around.
double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

// Nothing can be escaped inside single quotes in a shell, so each quote in the text closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Rebuilds a logged request as a curl command and returns curl's own time in milliseconds, which
// leaves out the cost of starting the shell and curl. The response body is discarded, so the pipe
// carries only the number. A failed popen counts as 0.
double curl_replay(const std::string& base, const StandInRequest& r) {
  std::string cmd = "curl -s -o /dev/null --http1.1 -w '%{time_total}' -X " + r.method + " -H 'Connection: close'";
  for (const auto& [name, value] : r.headers) {
    // curl derives Host and Content-Length from the URL and body, and Connection is already set
    // above, so the logged ones are left out. The names are compared in lower case.
    if (name == "host" || name == "content-length" || name == "connection" || name.starts_with("local_") ||
        name.starts_with("remote_"))
      continue;
    cmd += " -H " + shell_quote(name + ": " + value);
  }
  // A request that declared a length but had no body, such as an empty POST, gets the header by
  // hand, because curl adds none when it is given no data.
  if (!r.body.empty()) cmd += " --data-binary " + shell_quote(r.body);
  else if (!r.header("content-length").empty()) cmd += " -H 'Content-Length: 0'";
  cmd += " " + shell_quote(base + r.target);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {0};
  // One byte stays free for the terminator that atof needs. The printed value is in seconds, so
  // 0.0123 becomes 12.3 ms.
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  buf[n] = 0;
  return std::atof(buf) * 1000.0;
}

double chain_replay(const std::string& base, const std::vector<StandInRequest>& chain) {
  double sum = 0;
  for (const auto& r : chain) sum += curl_replay(base, r);
  return sum;
}

// Member order matters: scoped needs clock to exist first, and since destruction runs in reverse,
// the store goes before dir, under which its database file lies.
struct Profile {
  test::TempDir dir{"torvelle-bench-agent"};
  runtime::FakeClock clock;
  runtime::ScopedClock scoped{clock};
  store::Store store;

  Profile() {
    clock.set_unix_seconds(kNow);
    // Installed before connector() saves a secret, so the benchmark's passwords and tokens stay in
    // memory.
    platform::set_credential_store(platform::make_memory_credential_store());
    store::store_put(store, std::move(store::open_store(dir / "profile.db")).value());
    // ticket() writes account_id 1 as a literal, so this account must keep that id.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@f.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');");
  }
  // The temporary guard lives to the end of the statement, so the lock is held through exec and
  // released straight after.
  void exec(const std::string& sql) { (void)(*store::store_lock(store))->exec(sql); }
  std::int64_t ticket(const std::string& subject) {
    auto g = std::move(store::store_lock(store)).value();
    (void)store::execute(g.conn(),
                         "INSERT INTO tickets (account_id, subject, norm_subject, status, created_at, updated_at, "
                         "last_message_at) VALUES (1, ?1, lower(?1), 'open', ?2, ?2, ?2)",
                         subject, kNow);
    // Read while the guard is still held, so no other insert through this store can change the row
    // id first.
    return g.conn().last_insert_rowid();
  }
  std::int64_t connector(const std::string& kind, const nlohmann::json& config, const std::string& secret) {
    auto g = std::move(store::store_lock(store)).value();
    (void)store::execute(g.conn(), "INSERT INTO connectors (kind, name, config) VALUES (?1, 'B', ?2)", kind,
                         config.dump());
    const auto id = g.conn().last_insert_rowid();
    // The id is read through the guard, so the unlock comes after it; the secret is then stored
    // without holding the store lock.
    g.unlock();
    (void)connectors::connector_secret_set(id, secret);
    return id;
  }
};

void report(benchmark::State& state, const char* name, const std::vector<double>& v) {
  state.counters[std::string(name) + "_p50_ms"] = at(v, 0.5);
  state.counters[std::string(name) + "_p95_ms"] = at(v, 0.95);
}

void BM_AgentRefresh(benchmark::State& state) {
  Profile p;
  test::JiraStandIn jira("b@f.example", "token-1");
  const auto c = p.connector(
      "jira", {{"siteUrl", jira.base_url()}, {"email", "b@f.example"}, {"projectKey", "SUP"}}, "token-1");
  const auto t = p.ticket("Drukarka");
  // The stand-in answers for the issues it made.
  auto sent = connectors::create_external_task(p.store, t, c, "user", std::nullopt);
  // An error set before the timing loop makes the loop run zero times, so the fallback id below is
  // only a placeholder for the setup that still follows.
  if (!sent.ok()) state.SkipWithError(sent.error().text().c_str());
  jira.set_status(sent.ok() ? sent->external_id : "SUP-1", "In Progress", "indeterminate");
  test::RecordingToolHost host(p.store);
  const auto* row = mcp::tools::tool_find("refresh_external_task");
  const nlohmann::json args{{"ticket_id", t}, {"connector_id", c}};
  for (auto _ : state) {
    std::vector<double> tool, direct, curl;
    for (int i = 0; i < kCalls; ++i) {
      jira.server().clear_requests();
      auto start = Clock::now();
      auto r = mcp::tools::tool_dispatch(host, *row, args);
      tool.push_back(ms(Clock::now() - start));
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
      const auto chain = jira.server().requests();
      start = Clock::now();
      (void)connectors::refresh_linked_task(p.store, "user", t, c);
      direct.push_back(ms(Clock::now() - start));
      curl.push_back(chain_replay(jira.base_url(), chain));
    }
    report(state, "tool", tool);
    report(state, "command", direct);
    report(state, "curl", curl);
  }
}
// One iteration is enough because the body already takes kCalls samples of each kind; the
// percentiles come from those.
BENCHMARK(BM_AgentRefresh)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AgentList(benchmark::State& state) {
  Profile p;
  test::ZeltraStandIn z("anna", "haslo");
  z.add_employee(7, "anna", "Nowak", "Anna");
  z.add_customer(203, "Klient SA");
  // Every third task is AKT, which makes 167 of the 500, and the other 333 are WPR. All belong to
  // customer 203 and employee 7, the employee named in the connector's config.
  for (int i = 0; i < 500; ++i) {
    test::ZeltraTaskModel m;
    m.status = i % 3 == 0 ? "AKT" : "WPR";
    m.customer = 203;
    m.employee = 7;
    // Every title shares "zadanie serwisowe" with the ticket's subject, but only task 250 also has
    // "drukarka biuro", so one task overlaps it more than the rest.
    m.title = "Zadanie serwisowe numer " + std::to_string(i) + (i == 250 ? " drukarka biuro" : "");
    // The day runs from 10 to 27, so it needs no zero padding and stays before the fake clock's
    // date, 28 May 2026 in UTC. Task 250 gets 10 + 250 % 18 = 26.
    m.entered = "2026-05-" + std::to_string(10 + i % 18) + " 10:00:00";
    z.add_task(m);
  }
  const auto c = p.connector("zeltra", {{"baseUrl", z.base_url()}, {"username", "anna"}, {"employeeId", 7}}, "haslo");
  const auto t = p.ticket("Drukarka biuro zadanie serwisowe");
  test::RecordingToolHost host(p.store);
  const auto* row = mcp::tools::tool_find("list_external_tasks");
  const nlohmann::json args{{"ticket_id", t}, {"connector_id", c}};
  const std::string base = z.server().base_url();
  for (auto _ : state) {
    std::vector<double> tool, direct, curl;
    for (int i = 0; i < kCalls; ++i) {
      z.clear_requests();
      auto start = Clock::now();
      auto r = mcp::tools::tool_dispatch(host, *row, args);
      tool.push_back(ms(Clock::now() - start));
      if (!r.ok()) state.SkipWithError(r.error().message.c_str());
      const auto chain = z.requests();
      start = Clock::now();
      (void)connectors::zeltra_ticket_tasks(p.store, t, c);
      direct.push_back(ms(Clock::now() - start));
      curl.push_back(chain_replay(base, chain));
    }
    report(state, "tool", tool);
    report(state, "command", direct);
    report(state, "curl", curl);
  }
}
BENCHMARK(BM_AgentList)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
