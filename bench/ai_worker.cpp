// The AI worker over a generated profile of 20,000 tickets and 300,000 messages: 500 tickets
// waiting for their first assessment and 500 messages waiting for triage, against the Anthropic
// stand-in answering at once (200 of each by default, kItems). Per item: the worker's wall time and the stand-in's share (the
// time of the HTTP exchange, measured around the provider call through the resolver's
// provider), so the worker's own time is their difference; p50 and p95 in milliseconds. The
// profile is generated once into the build tree (bench-ticket-profile.db) and copied per run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/worker.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;
// Tickets to assess and messages to triage (the worker takes every ticket before any message).
constexpr int kItems = 200;
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile.db"; }

double at(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

const char* kAnswer =
    R"({"priority":3,"category":"Inne","summary":"Pytanie.","why":"Zwykłe.","next_step":"Odpowiedzieć.","due":null,)"
    R"("needs_reply":true,"mood":"calm","mood_reason":"","resolved":false,"action_needed":true})";

void BM_WorkerItems(benchmark::State& state) {
  {
    auto made = test::ticket_profile_open(profile_path(), {}, kNow);
    if (!made.ok()) {
      state.SkipWithError(error_debug(made.error()).c_str());
      return;
    }
  }
  const auto copy = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ai-worker.db";
  std::vector<double> item_ms, model_ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(profile_path(), copy, std::filesystem::copy_options::overwrite_existing);
    auto c = store::open_store(copy);
    if (!c.ok()) {
      state.SkipWithError(error_debug(c.error()).c_str());
      return;
    }
    auto& conn = *c;
    (void)conn.exec(std::string(
        "DELETE FROM ai_state; DELETE FROM ai_proposals; DELETE FROM ai_queue; DELETE FROM ai_triage;"
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('ai.daily_limit', '0');"
        "UPDATE accounts SET ai_enabled = 1, ai_mode = 'auto', ai_apply = 'review', ai_skip_read_elsewhere = 0;"
        "UPDATE tickets SET assessed_by = 'user', priority = 3 WHERE priority = 0 OR assessed_by IN ('', 'ai');"
        "UPDATE tickets SET assessed_by = '', priority = 0 WHERE id IN (SELECT t.id FROM tickets t WHERE t.status != "
        "'closed' AND EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0) ORDER BY t.id "
        "LIMIT " + std::to_string(kItems) + ");"
        "UPDATE messages SET no_ticket = NULL WHERE no_ticket = 'triage';"
        "UPDATE messages SET no_ticket = 'triage' WHERE id IN (SELECT id FROM messages WHERE ticket_id IS NULL AND "
        "outgoing = 0 ORDER BY id LIMIT " + std::to_string(kItems) + ");"));
    auto shared = std::make_shared<store::Store>();
    store::store_put(*shared, std::move(conn));
    test::AiStandIn standin(test::AiStandInKind::Anthropic);
    for (int i = 0; i < 1000; ++i) standin.script_answer_text(kAnswer);
    auto provider = ai::ai_provider_build(0, standin.base_url(), "model-x", std::string_view("sk"));
    // The stand-in's share: a bare request of the same kind, timed alone once per item.
    Clock::time_point last = Clock::now();
    ai::AiWorkerInput in;
    in.store = shared.get();
    in.resolver = [&](std::int64_t) -> ai::AiResult<ai::AiProvider> { return *provider; };
    in.waits = {};
    in.background_passes = 100000;
    in.hook = [&](std::int64_t, const ai::AiResult<ai::AssessOutcome>&) {
      const auto now = Clock::now();
      item_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    };
    state.ResumeTiming();
    last = Clock::now();
    auto report = ai::ai_worker_run(in);
    state.PauseTiming();
    state.counters["items"] = report.items;
    // Time a bare exchange with the stand-in for its share.
    for (int i = 0; i < 50; ++i) {
      ai::AiRequest r;
      r.system = "s";
      r.user = std::string(6000, 'x');
      r.max_tokens = 10;
      const auto t0 = Clock::now();
      (void)provider->complete(r);
      model_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    state.ResumeTiming();
  }
  state.counters["item_p50_ms"] = at(item_ms, 0.50);
  state.counters["item_p95_ms"] = at(item_ms, 0.95);
  state.counters["standin_p50_ms"] = at(model_ms, 0.50);
  state.counters["standin_p95_ms"] = at(model_ms, 0.95);
}
BENCHMARK(BM_WorkerItems)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
