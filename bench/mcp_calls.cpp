// MCP calls through the whole local endpoint: N = 1, 16 and 64 clients of the official TypeScript
// SDK (spread over one node process per core, tests/mcp/clients/bench_load.mjs) calling
// list_accounts and tools/list back to back for a fixed window (TORVELLE_MCP_BENCH_SECONDS, 10 by
// default) against three servers in the same run:
//   ours   the real server on a profile with three accounts, at the full level (60 tools listed);
//   floor  our libmicrohttpd setup and protocol handler with an endpoint answering the same
//          list_accounts JSON canned, no Store and no log (the transport floor);
//   sdk    the SDK's own stateless JSON server (bench_sdk_server.mjs) with that one tool.
// Counters: calls_per_s, p50_ms and p99_ms over every call of every client, errors, and the
// server's processor time per call (cpu_us_per_call: this process's for ours and the floor, the
// node server's for the SDK). ours_list_held runs tools/list while another thread keeps taking
// the Store for 200 ms at a time, as a sync does.
// StoreBesideAgents/<clients>: on a copy of the generated profile of the ticket benchmarks
// (300,000 messages, 20,000 tickets; bench-ticket-profile.db in the build tree, made on first
// use), 1,000 new messages stored by the sync's store step in batches of 20 (20 ms steps, each
// lock after waiting threads, as the sync takes it) while 0, 32 or 64 SDK clients call the read
// tools in turn (list_tickets, search_messages for a common word, get_ticket, list_accounts)
// and a window thread asks messages_list (an inbox page of 100) and accounts_list every 20 ms
// until the storing ends. Counters: store_s and the storing thread's processor time
// (store_cpu_s), the agents' calls_per_s (the calls that ended inside their window, which goes
// on for at least STORE_BESIDE_AGENT_SECONDS after the storing starts, over the time to the last
// of them: agent_window_s), p50_ms
// and p99_ms over every call of that window, the window's
// list_p95_ms and accounts_p95_ms, and the Store lock's waits by kind of caller (window,
// background: the storing, agent), their total and the longest. STORE_BESIDE_MESSAGES stores another number of messages.
// AgentReadsSmallProfile/<clients>: the same read tools in turn on a generated profile of 5,022
// messages and 4,531 tickets (bench-agents-small-profile.db), nothing else running, for the
// window of TORVELLE_MCP_BENCH_SECONDS: calls_per_s, p50_ms, p99_ms.
// Needs node on PATH (. scripts/node-env.sh) and the clients installed
// (scripts/build-mcp-clients.sh).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/accounts.h"
#include "diag/counters.h"
#include "lib/app.h"
#include "lib/json.h"
#include "mcp/server/commands.h"
#include "mcp/server/http.h"
#include "mcp/server/lifecycle.h"
#include "mcp/server/token.h"
#include "mcp/tools/tool_defs.h"
#include "platform/credential_store.h"
#include "runtime/caller.h"
#include "search/message_list.h"
#include "store/store.h"
#include "support/mcp_peer.h"
#include "mime/parse_message.h"
#include "support/temp_dir.h"
#include "support/ticket_profile.h"
#include "sync/batch_pipeline.h"
#include "sync/message_store.h"
#include "sync/sync_corpus.h"
#include "sync/sync_state.h"
#include "sync/sync_store.h"

extern char** environ;

namespace {

using namespace torvelle;
using SteadyClock = std::chrono::steady_clock;

const std::filesystem::path kClients = std::filesystem::path(TORVELLE_SOURCE_DIR) / "tests/mcp/clients";

int window_seconds() {
  const char* s = std::getenv("TORVELLE_MCP_BENCH_SECONDS");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 10;
}

pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Node's own warnings (the SDK server's listener counts) would bury the table.
  const std::string err = out.string() + ".err";
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double child_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name (which may hold spaces) start at the last ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The text list_accounts gives on the bench profile, for the floor and the SDK server.
std::string g_accounts_text;

struct Ours {
  test::TempDir dir{"torvelle-bench-mcp"};
  App app;
  std::uint16_t port = 0;
  std::string token;
  std::unique_ptr<platform::CredentialStore> keychain;

  Ours() {
    keychain = platform::set_credential_store(platform::make_memory_credential_store());
    app.store = std::make_shared<store::Store>();
    app.mcp = std::make_shared<McpState>();
    app.sync = std::make_shared<SyncState>();
    auto conn = store::open_store(dir.path() / "profile.db");
    if (!conn.ok()) std::abort();
    store::store_put(*app.store, std::move(conn).value());
    {
      auto g = store::store_lock(*app.store);
      if (!g.ok()) std::abort();
      Status st = g->conn().exec(
          "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
          "smtp_port, smtp_security) VALUES "
          "(1, 'Pomoc', 'pomoc@firma.example', 'pomoc', 'imap.firma.example', 993, 'tls', 'smtp.firma.example', "
          "465, 'tls'), "
          "(2, 'Sprzedaż', 'sprzedaz@firma.example', 'sprzedaz', 'imap.firma.example', 993, 'tls', "
          "'smtp.firma.example', 465, 'tls'), "
          "(3, 'Faktury', 'faktury@firma.example', 'faktury', 'imap.firma.example', 993, 'tls', "
          "'smtp.firma.example', 465, 'tls');");
      if (!st.ok()) std::abort();
    }
    port = test::free_port();
    auto status = mcp::server::mcp_settings_set(app, *app.store,
                                                mcp::server::McpSettings{true, port, mcp::tools::ToolLevel::Full});
    if (!status.ok() || !status->running) {
      std::fprintf(stderr, "the MCP server did not start\n");
      std::abort();
    }
    token = mcp::server::mcp_token_get(*app.mcp).value();
    const test::RawResponse r = test::mcp_post(
        port, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_accounts"}})");
    g_accounts_text = Json::parse(r.body)["result"]["content"][0]["text"];
  }
  ~Ours() { mcp::server::mcp_server_shutdown(app); }
};

Ours& ours() {
  static Ours o;
  return o;
}

class Canned final : public mcp::server::McpEndpoint {
 public:
  explicit Canned(Json value) : value_(std::move(value)) {}
  mcp::tools::ToolLevel level() override { return mcp::tools::ToolLevel::Full; }
  mcp::tools::ToolResult call(std::string_view, const Json&) override { return value_; }

 private:
  const Json value_;
};

struct Floor {
  std::uint16_t port = test::free_port();
  std::string token = ours().token;
  std::shared_ptr<mcp::server::McpHttpServer> http;
  Floor() {
    const mcp::server::Listener l = mcp::server::mcp_listen(port);
    auto s = mcp::server::McpHttpServer::start(l.fd, token, port,
                                               std::make_shared<Canned>(Json::parse(g_accounts_text)));
    if (!s.ok()) std::abort();
    http = std::move(s).value();
  }
  ~Floor() { http->stop(); }
};

Floor& floor_server() {
  static Floor f;
  return f;
}

struct Sdk {
  test::TempDir dir{"torvelle-bench-sdk"};
  std::uint16_t port = test::free_port();
  pid_t pid = -1;
  Sdk() {
    (void)ours();
    {
      std::ofstream(dir.path() / "text") << g_accounts_text;
    }
    pid = spawn({"node", (kClients / "bench_sdk_server.mjs").string(), std::to_string(port), "list_accounts",
                 (dir.path() / "text").string()},
                dir.path() / "out");
    if (pid < 0) std::abort();
    for (int i = 0; i < 200 && read_all(dir.path() / "out").find("ready") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Sdk() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

Sdk& sdk_server() {
  static Sdk s;
  return s;
}

struct Outcome {
  std::int64_t calls = 0;
  std::int64_t errors = 0;
  std::vector<std::int64_t> latencies_us;
  double cpu_seconds = 0;
  // The calls that ended inside the window (the calls in flight at its end finish after it) and
  // the time from the window's start to the last of them, the longest any process saw.
  std::int64_t in_window = 0;
  double window_s = 0;
};

// N clients over min(N, cores) processes, all measuring the same window.
template <class CpuNow>
Outcome drive(std::uint16_t port, const std::string& token, int clients, const std::string& step, CpuNow cpu_now,
              const std::filesystem::path& stop_file = {}, int seconds_given = 0) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int procs = std::min(clients, cores);
  const int seconds = seconds_given > 0 ? seconds_given : window_seconds();
  // Node's start-up and the clients' initialize fall before the window.
  const auto start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        2500;
  test::TempDir dir{"torvelle-bench-load"};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  std::vector<pid_t> pids;
  for (int i = 0; i < procs; ++i) {
    const int mine = clients / procs + (i < clients % procs ? 1 : 0);
    std::vector<std::string> args{"node", (kClients / "bench_load.mjs").string(), url, token, std::to_string(mine),
                                  step, std::to_string(start_ms), std::to_string(seconds)};
    if (!stop_file.empty()) args.push_back(stop_file.string());
    pids.push_back(spawn(args, dir.path() / ("out" + std::to_string(i))));
  }
  std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::milliseconds(start_ms)));
  const double cpu_before = cpu_now();
  Outcome out;
  bool cpu_taken = false;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] < 0) continue;
    int status = 0;
    ::waitpid(pids[i], &status, 0);
    if (!cpu_taken) {
      // The first process done ends the window for the server too.
      out.cpu_seconds = cpu_now() - cpu_before;
      cpu_taken = true;
    }
    const Json r = Json::parse(read_all(dir.path() / ("out" + std::to_string(i))), nullptr, false);
    if (r.is_discarded() || !r.is_object()) {
      ++out.errors;
      continue;
    }
    out.calls += r["calls"].get<std::int64_t>();
    out.errors += r["errors"].get<std::int64_t>();
    out.in_window += r.value("in_window", std::int64_t{0});
    out.window_s = std::max(out.window_s, r.value("window_ms", 0.0) / 1000.0);
    for (const auto& l : r["latencies_us"]) out.latencies_us.push_back(l.get<std::int64_t>());
  }
  return out;
}

void report(benchmark::State& state, Outcome& o) {
  const double seconds = window_seconds();
  state.SetIterationTime(seconds);
  std::sort(o.latencies_us.begin(), o.latencies_us.end());
  auto at = [&](double q) {
    if (o.latencies_us.empty()) return 0.0;
    return o.latencies_us[std::min(o.latencies_us.size() - 1, static_cast<std::size_t>(q * o.latencies_us.size()))] /
           1000.0;
  };
  state.counters["calls_per_s"] = static_cast<double>(o.calls) / seconds;
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["errors"] = static_cast<double>(o.errors);
  state.counters["cpu_us_per_call"] = o.calls > 0 ? o.cpu_seconds * 1e6 / static_cast<double>(o.calls) : 0.0;
}

const std::string kList = "list";
const std::string kAccounts = "list_accounts";

void BM_Ours(benchmark::State& state, const std::string& step) {
  Ours& s = ours();
  for (auto _ : state) {
    Outcome o = drive(s.port, s.token, static_cast<int>(state.range(0)), step, process_cpu_seconds);
    report(state, o);
  }
}

void BM_Floor(benchmark::State& state, const std::string& step) {
  Floor& s = floor_server();
  for (auto _ : state) {
    Outcome o = drive(s.port, s.token, static_cast<int>(state.range(0)), step, process_cpu_seconds);
    report(state, o);
  }
}

void BM_Sdk(benchmark::State& state, const std::string& step) {
  Sdk& s = sdk_server();
  for (auto _ : state) {
    Outcome o = drive(s.port, "unused", static_cast<int>(state.range(0)), step,
                      [pid = s.pid] { return child_cpu_seconds(pid); });
    report(state, o);
  }
}

// tools/list while the Store is held as a long sync step holds it.
void BM_OursListWhileStoreHeld(benchmark::State& state) {
  Ours& s = ours();
  std::atomic<bool> done{false};
  std::thread holder([&] {
    while (!done.load()) {
      {
        auto g = store::store_lock(*s.app.store);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) {
    Outcome o = drive(s.port, s.token, static_cast<int>(state.range(0)), kList, process_cpu_seconds);
    report(state, o);
  }
  done = true;
  holder.join();
}

// ---- storing beside agents ------------------------------------------------------------------

constexpr std::int64_t kBenchFolder = 999;

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double percentile_ms(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The MCP server on a copy of the generated ticket profile, with a folder of its own for the
// stored messages.
struct Loaded {
  test::TempDir dir{"torvelle-bench-loaded"};
  App app;
  std::uint16_t port = 0;
  std::string token;
  std::unique_ptr<platform::CredentialStore> keychain;
  std::uint32_t next_uid = 1;

  Loaded(const char* file, const test::TicketProfileSize& size) {
    keychain = platform::set_credential_store(platform::make_memory_credential_store());
    const auto source = std::filesystem::path(TORVELLE_BINARY_DIR) / file;
    {
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
      auto made = test::ticket_profile_open(source, size, now);
      if (!made.ok()) {
        std::fprintf(stderr, "the ticket profile: %s\n", error_display(made.error()).c_str());
        std::abort();
      }
      made->close();
    }
    std::filesystem::copy_file(source, dir.path() / "profile.db");
    app.store = std::make_shared<store::Store>();
    app.mcp = std::make_shared<McpState>();
    app.sync = std::make_shared<SyncState>();
    auto conn = store::open_store(dir.path() / "profile.db");
    if (!conn.ok()) std::abort();
    store::store_put(*app.store, std::move(conn).value());
    {
      auto g = store::store_lock(*app.store);
      if (!g.ok() || !store::execute(g->conn(),
                                     "INSERT OR IGNORE INTO folders (id, account_id, path, name, delimiter, mode) "
                                     "VALUES (?1, 1, 'Bench', 'Bench', '/', 'full')",
                                     kBenchFolder)
                           .ok())
        std::abort();
    }
    port = test::free_port();
    auto status = mcp::server::mcp_settings_set(app, *app.store,
                                                mcp::server::McpSettings{true, port, mcp::tools::ToolLevel::Full});
    if (!status.ok() || !status->running) {
      std::fprintf(stderr, "the MCP server did not start\n");
      std::abort();
    }
    token = mcp::server::mcp_token_get(*app.mcp).value();
  }
  ~Loaded() { mcp::server::mcp_server_shutdown(app); }
};

Loaded& loaded() {
  static Loaded l("bench-ticket-profile.db", test::TicketProfileSize{});
  return l;
}

// A profile the size of the one on which the agents' rate was first taken (5,022 messages,
// 4,531 tickets; contacts, companies and folders scaled down with the tickets).
constexpr test::TicketProfileSize kSmallProfile{
    .messages = 5022, .folders = 20, .tickets = 4531, .contacts = 680, .companies = 68, .seed = 7};

Loaded& loaded_small() {
  static Loaded l("bench-agents-small-profile.db", kSmallProfile);
  return l;
}

// The agents' calls per second need more calls than fit in the storing alone: the agents go on
// calling for at least this long (STORE_BESIDE_AGENT_SECONDS, 10 by default) after the storing
// started, however soon it ends.
std::chrono::milliseconds beside_agent_window() {
  const char* v = std::getenv("STORE_BESIDE_AGENT_SECONDS");
  const double n = v ? std::atof(v) : 0;
  return std::chrono::milliseconds(static_cast<std::int64_t>((n > 0 ? n : 10.0) * 1000));
}

std::size_t beside_messages() {
  const char* v = std::getenv("STORE_BESIDE_MESSAGES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 1000;
}

// The next messages of the sync corpus, parsed and prepared as the preparers do.
std::vector<sync::SyncedMessage> next_messages(Loaded& l) {
  std::vector<sync::SyncedMessage> out(beside_messages());
  const std::uint32_t first = l.next_uid;
  l.next_uid += static_cast<std::uint32_t>(out.size());
  sync::parallel_for(out.size(), [&](std::size_t i) {
    const std::string raw =
        sync::corpus::message(static_cast<int>(first + i), "pomoc@firma.example", sync::corpus::Dates::InOrder);
    sync::SyncedMessage& m = out[i];
    m.uid = first + static_cast<std::uint32_t>(i);
    m.size = static_cast<std::uint32_t>(raw.size());
    m.internal_date = 1704100000;
    m.has_body = true;
    m.parsed = mime::parse_message(raw).value_or(mime::ParsedMessage{});
    sync::synced_message_texts_prepare(m);
  });
  return out;
}

void BM_StoreBesideAgents(benchmark::State& state) {
  Loaded& l = loaded();
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::vector<sync::SyncedMessage> messages = next_messages(l);
    test::TempDir scratch{"torvelle-bench-stop"};
    const auto stop_file = scratch.path() / "stop";
    std::optional<Outcome> agents;
    std::thread load;
    if (clients > 0) {
      load = std::thread([&] {
        agents = drive(l.port, l.token, clients, "reads", process_cpu_seconds, stop_file, 600);
      });
      // drive() starts the clients' window 2.5 s from now.
      std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    }

    std::atomic<bool> stored{false};
    std::vector<double> list_ms, accounts_ms;
    diag::diag_reset_for_tests();
    std::thread window([&] {
      runtime::CallerScope as_window(runtime::Caller::Window);
      while (!stored.load()) {
        const auto t0 = SteadyClock::now();
        (void)search::messages_list(*l.app.store, std::nullopt, 1, std::nullopt, std::nullopt, std::nullopt, 100);
        const auto t1 = SteadyClock::now();
        (void)api::accounts_list(*l.app.store);
        const auto t2 = SteadyClock::now();
        list_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        accounts_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });

    const sync::SyncWindow sync_window{};
    auto sync_store = sync::SyncStore::begin(*l.app.store);
    if (!sync_store.ok()) std::abort();
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = SteadyClock::now();
    for (std::size_t from = 0; from < messages.size(); from += 20) {
      const std::vector<sync::SyncedMessage> batch(
          messages.begin() + static_cast<std::ptrdiff_t>(from),
          messages.begin() + static_cast<std::ptrdiff_t>(std::min(messages.size(), from + 20)));
      for (std::size_t next = 0; next < batch.size();) {
        auto g = sync_store->lock_after_waiters();
        if (!g.ok()) std::abort();
        auto step = sync::synced_messages_store_step(g->conn(), kBenchFolder, batch, next, sync_window, false,
                                                     std::chrono::milliseconds(20));
        if (!step.ok()) {
          std::fprintf(stderr, "store step: %s\n", error_display(step.error()).c_str());
          std::abort();
        }
        next = step->next;
      }
    }
    const double store_s = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const double store_cpu_s = thread_cpu_seconds() - cpu0;
    stored = true;
    window.join();
    if (clients > 0) std::this_thread::sleep_until(t0 + beside_agent_window());
    std::ofstream(stop_file) << "stop";
    if (load.joinable()) load.join();

    state.SetIterationTime(store_s);
    state.counters["messages"] = static_cast<double>(messages.size());
    state.counters["store_s"] = store_s;
    state.counters["store_cpu_s"] = store_cpu_s;
    state.counters["list_p95_ms"] = percentile_ms(list_ms, 0.95);
    state.counters["accounts_p95_ms"] = percentile_ms(accounts_ms, 0.95);
    // Where the storing and the window waited: the Store lock's waits by kind of caller (the
    // storing thread is background work, as the sync's is).
    const auto& callers = diag::diag_counters().lock_callers;
    for (const auto& [name, caller] : {std::pair{"window", runtime::Caller::Window},
                                       std::pair{"background", runtime::Caller::Background},
                                       std::pair{"agent", runtime::Caller::Agent}}) {
      const auto& c = callers[static_cast<std::size_t>(caller)];
      state.counters[std::string(name) + "_wait_ms"] = static_cast<double>(c.total_us.load()) / 1000.0;
      state.counters[std::string(name) + "_longest_ms"] = static_cast<double>(c.longest_ms.load());
    }
    if (agents) {
      std::vector<double> lat;
      for (const std::int64_t us : agents->latencies_us) lat.push_back(static_cast<double>(us) / 1000.0);
      state.counters["calls_per_s"] =
          agents->window_s > 0 ? static_cast<double>(agents->in_window) / agents->window_s : 0.0;
      state.counters["agent_window_s"] = agents->window_s;
      state.counters["p50_ms"] = percentile_ms(lat, 0.5);
      state.counters["p99_ms"] = percentile_ms(lat, 0.99);
      state.counters["errors"] = static_cast<double>(agents->errors);
    }
  }
}
BENCHMARK(BM_StoreBesideAgents)
    ->Name("StoreBesideAgents")
    ->Arg(0)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The read tools in turn without the storing, on the small profile: the agents' calls per second
// (the calls ended inside the window over its length), p50 and p99.
void BM_AgentReadsSmallProfile(benchmark::State& state) {
  Loaded& l = loaded_small();
  const int clients = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const Outcome o = drive(l.port, l.token, clients, "reads:" + std::to_string(kSmallProfile.tickets),
                            process_cpu_seconds);
    state.SetIterationTime(o.window_s);
    std::vector<double> lat;
    for (const std::int64_t us : o.latencies_us) lat.push_back(static_cast<double>(us) / 1000.0);
    state.counters["calls_per_s"] = o.window_s > 0 ? static_cast<double>(o.in_window) / o.window_s : 0.0;
    state.counters["p50_ms"] = percentile_ms(lat, 0.5);
    state.counters["p99_ms"] = percentile_ms(lat, 0.99);
    state.counters["errors"] = static_cast<double>(o.errors);
  }
}
BENCHMARK(BM_AgentReadsSmallProfile)
    ->Name("AgentReadsSmallProfile")
    ->Arg(4)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

#define MCP_CLIENTS ->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond)

BENCHMARK_CAPTURE(BM_Ours, list_accounts, kAccounts) MCP_CLIENTS;
BENCHMARK_CAPTURE(BM_Floor, list_accounts, kAccounts) MCP_CLIENTS;
BENCHMARK_CAPTURE(BM_Sdk, list_accounts, kAccounts) MCP_CLIENTS;
BENCHMARK_CAPTURE(BM_Ours, tools_list, kList) MCP_CLIENTS;
BENCHMARK_CAPTURE(BM_Floor, tools_list, kList) MCP_CLIENTS;
BENCHMARK_CAPTURE(BM_Sdk, tools_list, kList) MCP_CLIENTS;
BENCHMARK(BM_OursListWhileStoreHeld)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
