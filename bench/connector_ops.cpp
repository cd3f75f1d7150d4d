// Connector operations over https against the local stand-ins (REST with routes, Jira), with the
// stand-in answering at once and after 20 ms:
//  - BM_ConnectorOps/<kind>/<delay ms>: 200 sends, 200 refreshes and 200 completions, each on a
//    ticket of its own; p50 and p95 of each operation in milliseconds, and the same figures of
//    curl replaying every request the operation sent (one connection each, "Connection: close",
//    %{time_total}), so the difference is this program's own share.
//  - BM_ConnectorPass: one background pass over 1,000 due links in batches of 25 until none is
//    due, against the sum of curl's times for the same requests.
// Both report the longest wait of a thread taking the Store lock beside the operations, the
// measure of how long they hold it.
// Run by hand: build/bench/bench_connector_ops (curl must be on PATH).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "connectors/operations.h"
#include "platform/credential_store.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/connector_standin.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;
using test::StandInReply;
using test::StandInRequest;

constexpr std::int64_t kNow = 1780000000;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// curl's own time for one request as it was recorded, in milliseconds.
double curl_replay(const std::string& base, const StandInRequest& r) {
  std::string cmd = "curl -s -o /dev/null --http1.1 -w '%{time_total}' --cacert " +
                    shell_quote(test::test_ca_file().string()) + " -X " + r.method + " -H 'Connection: close'";
  for (const auto& [name, value] : r.headers) {
    // The stand-in's server adds the connection's addresses as if they were headers.
    if (name == "host" || name == "content-length" || name == "connection" || name.starts_with("local_") ||
        name.starts_with("remote_"))
      continue;
    cmd += " -H " + shell_quote(name + ": " + value);
  }
  if (!r.body.empty()) cmd += " --data-binary " + shell_quote(r.body);
  // A body-less write said it has no body; without the length the server reads until the close.
  else if (!r.header("content-length").empty()) cmd += " -H 'Content-Length: 0'";
  cmd += " " + shell_quote(base + r.target);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  char buf[64] = {0};
  const std::size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  buf[n] = 0;
  return std::atof(buf) * 1000.0;
}

// Takes the Store lock over and over while the operations run, so its longest wait is about the
// longest time an operation held the lock (plus this thread's own scheduling).
class StoreProbe {
 public:
  explicit StoreProbe(store::Store& store)
      : thread_([this, &store](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const auto start = Clock::now();
            { auto g = store::store_lock(store); }
            waits_.push_back(ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
          }
        }) {}
  // The waits seen, once the probe has stopped.
  std::vector<double> finish() {
    thread_.request_stop();
    thread_.join();
    return waits_;
  }

 private:
  std::vector<double> waits_;
  std::jthread thread_;
};

void store_counters(benchmark::State& state, const std::vector<double>& waits) {
  state.counters["store_wait_max_ms"] = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  state.counters["store_waits_over_1ms"] =
      static_cast<double>(std::count_if(waits.begin(), waits.end(), [](double w) { return w > 1.0; }));
}

struct Profile {
  test::TempDir dir{"torvelle-bench-connectors"};
  runtime::FakeClock clock;
  runtime::ScopedClock scoped{clock};
  std::shared_ptr<store::Store> store = std::make_shared<store::Store>();

  Profile() {
    clock.set_unix_seconds(kNow);
    platform::set_credential_store(platform::make_memory_credential_store());
    store::store_put(*store, std::move(store::open_store(dir / "quillmar.db")).value());
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security) VALUES (1, 'P', 'p@f.example', 'p', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');");
  }
  void exec(const std::string& sql) { (void)(*store::store_lock(*store))->exec(sql); }
  std::int64_t ticket(const std::string& status = "open") {
    auto g = std::move(store::store_lock(*store)).value();
    (void)store::execute(g.conn(),
                         "INSERT INTO tickets (account_id, subject, norm_subject, status, created_at, updated_at, "
                         "last_message_at) VALUES (1, 'Drukarka', 'drukarka', ?1, ?2, ?2, ?2)",
                         status, kNow);
    return g.conn().last_insert_rowid();
  }
  std::int64_t connector(const std::string& kind, const nlohmann::json& config, const std::string& secret) {
    auto g = std::move(store::store_lock(*store)).value();
    (void)store::execute(g.conn(), "INSERT INTO connectors (kind, name, config) VALUES (?1, 'B', ?2)", kind,
                         config.dump());
    const auto id = g.conn().last_insert_rowid();
    g.unlock();
    (void)connectors::connector_secret_set(id, secret);
    return id;
  }
};

void BM_ConnectorOps(benchmark::State& state) {
  ::setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  const bool jira = state.range(0) == 1;
  const auto delay = std::chrono::milliseconds(state.range(1));
  Profile p;
  std::unique_ptr<test::JiraStandIn> jira_server;
  std::unique_ptr<test::ConnectorStandIn> rest_server;
  test::ConnectorStandIn* server = nullptr;
  std::int64_t id = 0;
  if (jira) {
    jira_server = std::make_unique<test::JiraStandIn>("b@f.example", "token-1", true);
    server = &jira_server->server();
    server->set_default_delay(delay);
    id = p.connector("jira", {{"siteUrl", jira_server->base_url()}, {"email", "b@f.example"}, {"projectKey", "SUP"}},
                     "token-1");
  } else {
    rest_server = std::make_unique<test::ConnectorStandIn>(true);
    server = rest_server.get();
    id = p.connector("rest",
                     {{"baseUrl", server->base_url()},
                      {"auth", {{"kind", "bearer"}}},
                      {"create", {{"method", "POST"}, {"path", "/tasks"}, {"body", R"({"t":"{{subject}}","n":{{ticket_id}}})"}}},
                      {"complete", {{"method", "POST"}, {"path", "/tasks/{{external_id}}/done"}}},
                      {"status", {{"method", "GET"}, {"path", "/tasks/{{external_id}}"}}},
                      {"externalIdPointer", "/id"},
                      {"statusPointer", "/state"},
                      {"doneValues", {"done"}}},
                     "token-1");
  }
  if (!jira) {
    // The task id is the ticket's, so curl's replays of a create answer the same id.
    server->route("POST", "/tasks", [delay](const StandInRequest& req) {
      const auto n = nlohmann::json::parse(req.body, nullptr, false).value("n", 0);
      StandInReply r = StandInReply::json(201, "{\"id\":\"T" + std::to_string(n) + "\"}");
      r.delay = delay;
      return r;
    });
  }
  for (auto _ : state) {
    std::vector<double> ours[3], curl[3];
    std::vector<std::int64_t> tickets;
    for (int i = 0; i < 200; ++i) tickets.push_back(p.ticket());
    StoreProbe probe(*p.store);
    for (int op = 0; op < 3; ++op) {
      for (int i = 0; i < 200; ++i) {
        const auto t = tickets[static_cast<std::size_t>(i)];
        if (!jira && op > 0) {
          const std::string ext = "T" + std::to_string(t);
          StandInReply r = StandInReply::json(200, op == 1 ? R"({"state":"open"})" : R"({"state":"done"})");
          r.delay = delay;
          server->route(op == 1 ? "GET" : "POST", op == 1 ? "/tasks/" + ext : "/tasks/" + ext + "/done", r);
        }
        server->clear_requests();
        const auto start = Clock::now();
        if (op == 0) (void)connectors::create_external_task(*p.store, t, id, "user", std::nullopt);
        else if (op == 1) (void)connectors::refresh_linked_task(*p.store, "user", t, id);
        else (void)connectors::complete_linked_task(*p.store, "user", t, id);
        ours[op].push_back(ms(Clock::now() - start));
        double sum = 0;
        for (const auto& r : server->requests()) sum += curl_replay(server->base_url(), r);
        curl[op].push_back(sum);
      }
    }
    store_counters(state, probe.finish());
    const char* names[] = {"send", "refresh", "complete"};
    for (int op = 0; op < 3; ++op) {
      state.counters[std::string(names[op]) + "_p50_ms"] = at(ours[op], 0.5);
      state.counters[std::string(names[op]) + "_p95_ms"] = at(ours[op], 0.95);
      state.counters[std::string("curl_") + names[op] + "_p50_ms"] = at(curl[op], 0.5);
      state.counters[std::string("curl_") + names[op] + "_p95_ms"] = at(curl[op], 0.95);
    }
  }
}
BENCHMARK(BM_ConnectorOps)->Args({0, 0})->Args({0, 20})->Args({1, 0})->Args({1, 20})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ConnectorPass(benchmark::State& state) {
  ::setenv("SSL_CERT_FILE", test::test_ca_file().c_str(), 1);
  Profile p;
  test::ConnectorStandIn server(true);
  const auto id = p.connector("rest",
                              {{"baseUrl", server.base_url()},
                               {"auth", {{"kind", "bearer"}}},
                               {"create", {{"method", "POST"}, {"path", "/tasks"}}},
                               {"complete", {{"method", "POST"}, {"path", "/tasks/{{external_id}}/done"}}},
                               {"status", {{"method", "GET"}, {"path", "/tasks/{{external_id}}"}}},
                               {"externalIdPointer", "/id"},
                               {"statusPointer", "/state"},
                               {"doneValues", {"done"}}},
                              "token-1");
  for (int i = 0; i < 1000; ++i) {
    const auto t = p.ticket();
    p.exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id) VALUES (" + std::to_string(t) + ", " +
           std::to_string(id) + ", 'E" + std::to_string(i) + "')");
    server.route("GET", "/tasks/E" + std::to_string(i), StandInReply::json(200, R"({"state":"open"})"));
  }
  for (auto _ : state) {
    server.clear_requests();
    StoreProbe probe(*p.store);
    const auto start = Clock::now();
    while (connectors::connector_pass_run(*p.store, std::nullopt)) {
    }
    const double ours = ms(Clock::now() - start);
    store_counters(state, probe.finish());
    // Counted before curl's replays, which the stand-in records too.
    const auto sent = server.requests();
    double curl = 0;
    for (const auto& r : sent) curl += curl_replay(server.base_url(), r);
    state.counters["pass_ms"] = ours;
    state.counters["curl_sum_ms"] = curl;
    state.counters["requests"] = static_cast<double>(sent.size());
  }
}
BENCHMARK(BM_ConnectorPass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
