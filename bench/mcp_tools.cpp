// The agent tool list_tickets over the generated profile of 20,000 tickets (300,000 messages,
// the file the ticket-list benchmark makes, bench-ticket-profile.db in the build tree): through
// tool_dispatch with a limit of 25, the first and the last page of the "open" and "all" scopes,
// beside ticket_list_query alone for the same scope and, once, Debian's sqlite3 -json printing
// the same statement's whole scope. Each reports p50 and p95 in milliseconds; the tool also
// reports its longest call (the tool reads the scope in several short Store holds; the
// ReadToolHold case list_tickets gives the holds themselves). The tool and the
// query also report the processor time of the calling thread (cpu_p50_ms, cpu_p95_ms).
// ReadToolHold/<case>: the read tools an agent calls most, each through tool_dispatch on the same
// profile, 50 calls per case with the ticket or message moving on every call: p50, p95 and the
// longest of each call's longest Store hold (the longest wait of a window thread asking for the
// Store all the while), and p50 and p95 of the whole call from its first lock and of its
// processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/ticket_list.h"
#include "lib/json.h"
#include "mcp/tools/dispatch.h"
#include "runtime/caller.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"
#include "support/tool_host.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;  // the profile's "now"

runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile.db"; }

store::Store& profile() {
  static store::Store store;
  static bool opened = [] {
    auto c = test::ticket_profile_open(profile_path(), {}, kNow);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    store::store_put(store, std::move(c).value());
    return true;
  }();
  (void)opened;
  return store;
}

void report(benchmark::State& state, std::vector<double>& ms, const char* prefix = "") {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters[std::string(prefix) + "p50_ms"] = at(0.50);
  state.counters[std::string(prefix) + "p95_ms"] = at(0.95);
}

// This thread's processor time in milliseconds: on a shared machine the wall clock also counts
// the other processes' turns.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

constexpr const char* kScopes[] = {"open", "all"};

double elapsed_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// range(0): the scope; range(1): 0 for the first page, 1 for the last.
void BM_ToolListTickets(benchmark::State& state) {
  const std::string scope = kScopes[state.range(0)];
  const bool last = state.range(1) != 0;
  test::RecordingToolHost host(profile(), mcp::tools::ToolLevel::Read);
  const auto& row = *mcp::tools::tool_find("list_tickets");
  const auto first = mcp::tools::tool_dispatch(host, row, Json{{"scope", scope}, {"limit", 25}});
  if (!first.ok()) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  const std::int64_t total = first.value().at("total").get<std::int64_t>();
  const std::int64_t offset = last ? std::max<std::int64_t>(0, (total - 1) / 25 * 25) : 0;
  state.SetLabel(scope + (last ? " last page" : " first page"));
  const Json args{{"scope", scope}, {"limit", 25}, {"offset", offset}};
  std::vector<double> ms;
  std::vector<double> cpu;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto r = mcp::tools::tool_dispatch(host, row, args);
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(elapsed_ms(t0));
    if (!r.ok()) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["tickets"] = static_cast<double>(total);
  state.counters["longest_call_ms"] = *std::max_element(ms.begin(), ms.end());
  report(state, ms);
  report(state, cpu, "cpu_");
}

void BM_QueryAlone(benchmark::State& state) {
  search::TicketFilter f;
  f.scope = kScopes[state.range(0)];
  state.SetLabel(f.scope);
  std::vector<double> ms;
  std::vector<double> cpu;
  std::size_t n = 0;
  for (auto _ : state) {
    auto g = store::store_lock(profile());
    const auto t0 = Clock::now();
    const double c0 = thread_cpu_ms();
    auto r = api::ticket_list_query(g->conn(), f);
    cpu.push_back(thread_cpu_ms() - c0);
    ms.push_back(elapsed_ms(t0));
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    n = r.ok() ? r->size() : 0;
  }
  state.counters["tickets"] = static_cast<double>(n);
  report(state, ms);
  report(state, cpu, "cpu_");
}

// The list statement of the scope with the clock and "all accounts" written in, printed whole by
// the sqlite3 shell as JSON (to /dev/null).
void BM_Sqlite3Json(benchmark::State& state) {
  search::TicketFilter f;
  f.scope = kScopes[state.range(0)];
  state.SetLabel(f.scope);
  profile();
  auto sql = api::ticket_list_sql(f);
  if (!sql.ok()) {
    state.SkipWithError("statement");
    return;
  }
  std::string text = sql->sql;
  auto put = [&](const std::string& param, const std::string& value) {
    for (std::size_t at = text.find(param); at != std::string::npos; at = text.find(param, at + value.size())) {
      text.replace(at, param.size(), value);
    }
  };
  put("?1", std::to_string(kNow));
  put("?2", "NULL");
  const auto script = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-mcp-tools.sql";
  if (FILE* out = std::fopen(script.c_str(), "w")) {
    std::fputs((text + ";\n").c_str(), out);
    std::fclose(out);
  }
  const std::string command =
      "sqlite3 -readonly -json '" + profile_path().string() + "' < '" + script.string() + "' > /dev/null";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const int rc = std::system(command.c_str());
    ms.push_back(elapsed_ms(t0));
    if (rc != 0) state.SkipWithError("sqlite3 failed");
  }
  report(state, ms);
}

// Records when the body first takes the Store.
class HoldHost : public test::RecordingToolHost {
 public:
  using test::RecordingToolHost::RecordingToolHost;
  Result<store::StoreGuard> store_lock() override {
    locks.push_back(Clock::now());
    return test::RecordingToolHost::store_lock();
  }
  std::vector<Clock::time_point> locks;
};

struct ReadCase {
  const char* label;
  const char* tool;
  Json (*args)(int i);
};
const ReadCase kReadCases[] = {
    {"list_tickets", "list_tickets", [](int) { return Json::object(); }},
    {"get_ticket", "get_ticket", [](int i) { return Json{{"ticket_id", 1 + (i * 7919) % 20000}}; }},
    {"list_accounts", "list_accounts", [](int) { return Json::object(); }},
    {"get_message", "get_message", [](int i) { return Json{{"message_id", 1 + (i * 104729) % 300000}}; }},
    {"search_messages common word", "search_messages", [](int) { return Json{{"query", "faktura"}}; }},
    {"search_messages rare word", "search_messages", [](int) { return Json{{"query", "zeppelin"}}; }},
    {"search_messages word with diacritics", "search_messages", [](int) { return Json{{"query", "Kraków"}}; }},
    {"search_messages sender", "search_messages",
     [](int i) { return Json{{"from", "klient" + std::to_string(100 + i)}}; }},
    {"search_messages word in inbox", "search_messages",
     [](int) { return Json{{"query", "invoice"}, {"folder_id", 1}}; }},
    {"search_messages word in sent", "search_messages",
     [](int) { return Json{{"query", "faktura"}, {"folder_role", "sent"}}; }},
    {"list_tickets all, word", "list_tickets",
     [](int) { return Json{{"scope", "all"}, {"query", "faktura"}}; }},
};

// A window thread that takes the Store over and over while a tool runs, a fraction of a
// millisecond apart: a tool that works in several holds lets it in between them, so its longest
// wait during a call is that call's longest hold (as the window sees it).
class WindowProbe {
 public:
  explicit WindowProbe(store::Store& store)
      : thread_([this, &store] {
          runtime::CallerScope window(runtime::Caller::Window);
          while (!stop_.load()) {
            const auto t0 = Clock::now();
            {
              auto g = store::store_lock(store);
              if (!g.ok()) std::abort();
            }
            const double waited = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            double seen = longest_.load();
            while (waited > seen && !longest_.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~WindowProbe() {
    stop_ = true;
    thread_.join();
  }
  // The longest wait since the last call.
  double take_longest() { return longest_.exchange(0); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

// hold_*: each call's longest Store hold, as the longest wait of a window thread that asks for
// the Store all the time (WindowProbe); span_*: from the call's first lock to its end; cpu_*:
// the calling thread's processor time per call.
void BM_ReadToolHold(benchmark::State& state) {
  const ReadCase& c = kReadCases[state.range(0)];
  state.SetLabel(c.label);
  HoldHost host(profile(), mcp::tools::ToolLevel::Read);
  const auto& row = *mcp::tools::tool_find(c.tool);
  std::vector<double> holds;
  std::vector<double> spans;
  std::vector<double> cpu;
  WindowProbe probe(profile());
  int i = 0;
  for (auto _ : state) {
    host.locks.clear();
    probe.take_longest();
    const double c0 = thread_cpu_ms();
    auto r = mcp::tools::tool_dispatch(host, row, c.args(i++));
    const auto end = Clock::now();
    cpu.push_back(thread_cpu_ms() - c0);
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    // The probe's wait for the last hold ends just after the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holds.push_back(probe.take_longest());
    if (!host.locks.empty()) spans.push_back(std::chrono::duration<double, std::milli>(end - host.locks.front()).count());
    benchmark::DoNotOptimize(r);
  }
  if (holds.empty()) return;
  state.counters["longest_hold_ms"] = *std::max_element(holds.begin(), holds.end());
  report(state, holds, "hold_");
  report(state, spans, "span_");
  report(state, cpu, "cpu_");
}

BENCHMARK(BM_ToolListTickets)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryAlone)->DenseRange(0, 1)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite3Json)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadToolHold)
    ->DenseRange(0, static_cast<int>(std::size(kReadCases)) - 1)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

}  // namespace
