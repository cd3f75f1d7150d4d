// The ticket list over a generated profile of 300,000 messages (through the full-text triggers),
// 20 folders and 20,000 tickets in every state: the query alone, the JSON writing alone, and
// tickets_list through the dispatcher, per scope, without a search, with a common and a rare
// word, and with the unread-mail filter. Each benchmark reports p50 and p95 in milliseconds of
// its iterations. Last, the longest Store hold of tickets_dismiss_unassessed over 2,000
// tickets. The profile is generated once into the build tree (bench-ticket-profile.db) and
// reused; delete it to generate it again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/ticket_dismiss.h"
#include "api/ticket_list.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/dispatch.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;  // the profile's "now"

// The list derives snooze reminders, follow-ups and reply deadlines from the clock: it stands at
// the moment the profile was generated around, so every run sees the same states.
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile.db"; }

store::Connection& profile() {
  static store::Connection conn = [] {
    auto c = test::ticket_profile_open(profile_path(), {}, kNow);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    return std::move(c).value();
  }();
  return conn;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

search::TicketFilter filter_of(const std::string& scope, const char* query, bool unread) {
  search::TicketFilter f;
  f.scope = scope;
  if (query) f.query = query;
  f.mail.unread = unread;
  return f;
}

struct Case {
  const char* scope;
  const char* query;
  bool unread;
};
const Case kCases[] = {
    {"open", nullptr, false},     {"all", nullptr, false},       {"reply", nullptr, false},
    {"followup", nullptr, false}, {"open", "faktura", false},    {"all", "faktura", false},
    {"open", "zeppelin", false},  {"all", "zeppelin", false},    {"open", nullptr, true},
    {"all", nullptr, true},
};

std::string label(const Case& c) {
  std::string out = c.scope;
  if (c.query) out += std::string(" q=") + c.query;
  if (c.unread) out += " mail=unread";
  return out;
}

void BM_Query(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(label(c));
  auto f = filter_of(c.scope, c.query, c.unread);
  std::vector<double> ms;
  std::size_t n = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = api::ticket_list_query(profile(), f);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    n = r.ok() ? r->size() : 0;
  }
  state.counters["tickets"] = static_cast<double>(n);
  report(state, ms);
}

void BM_JsonWrite(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(label(c));
  auto items = api::ticket_list_query(profile(), filter_of(c.scope, c.query, c.unread));
  if (!items.ok()) {
    state.SkipWithError("query failed");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::string text = api::ticket_items_json(*items).dump();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(text);
  }
  state.counters["tickets"] = static_cast<double>(items->size());
  report(state, ms);
}

// The dispatcher's own path: argument reading, the spawned body, the answer text.
struct DispatchApp {
  App app;
  DispatchApp() {
    // The benchmark owns the profile connection; the dispatcher's Store borrows it for a call.
    app.store = std::make_shared<store::Store>();
  }
};

void BM_Dispatch(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(label(c));
  static DispatchApp d;
  store::store_put(*d.app.store, std::move(profile()));
  Json args = Json::object();
  args["filter"] = Json::object();
  args["filter"]["scope"] = c.scope;
  if (c.query) args["filter"]["query"] = c.query;
  if (c.unread) args["filter"]["mail"] = {{"unread", true}};
  const std::string text = args.dump();
  std::vector<double> ms;
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    bool done = false;
    bool ok = false;
    const auto t0 = Clock::now();
    Resolver resolver([&](bool success, std::string json) {
      benchmark::DoNotOptimize(json);
      std::lock_guard lock(m);
      ok = success;
      done = true;
      cv.notify_one();
    });
    dispatch_call(d.app, CommandCall{"tickets_list", text, "main", resolver});
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!ok) state.SkipWithError("tickets_list failed");
  }
  profile() = std::move(*store::store_take(*d.app.store));
  report(state, ms);
}

// tickets_dismiss_unassessed over 2,000 unassessed tickets of a fresh copy of the profile: it holds
// the Store lock for its query and every dismissal, so the hold is the whole command.
void BM_DismissUnassessedHold(benchmark::State& state) {
  const auto copy = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile-dismiss.db";
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    profile();  // generated
    std::filesystem::copy_file(profile_path(), copy, std::filesystem::copy_options::overwrite_existing);
    App app;
    app.store = std::make_shared<store::Store>();
    auto conn = std::move(store::open_store(copy)).value();
    // 2,000 tickets nobody touched.
    (void)conn.exec(
        "DELETE FROM ticket_events; UPDATE tickets SET priority = 1; UPDATE tickets SET priority = 0, status = 'new', "
        "assessed_by = '', category = '', due_manual = 0, snoozed_until = NULL WHERE id IN (SELECT id FROM tickets "
        "WHERE id NOT IN (SELECT ticket_id FROM notes) AND id NOT IN (SELECT ticket_id FROM ticket_links) AND id NOT "
        "IN (SELECT ticket_id FROM messages WHERE outgoing = 1 AND ticket_id IS NOT NULL) ORDER BY id LIMIT 2000)");
    store::store_put(*app.store, std::move(conn));
    state.ResumeTiming();
    const auto t0 = Clock::now();
    auto r = api::tickets_dismiss_unassessed(app, *app.store, 1, std::nullopt, false);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    else state.counters["dismissed"] = (*r)["count"].get<double>();
    state.PauseTiming();
    store::store_take(*app.store);
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
  if (!ms.empty()) state.counters["longest_hold_ms"] = *std::max_element(ms.begin(), ms.end());
}

void cases(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) b->Arg(static_cast<int>(i));
  b->Iterations(20)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Query)->Apply(cases);
BENCHMARK(BM_JsonWrite)->Apply(cases);
BENCHMARK(BM_Dispatch)->Apply(cases);
BENCHMARK(BM_DismissUnassessedHold)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
