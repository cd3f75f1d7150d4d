// The AI worker over a generated profile of 20,000 tickets and 300,000 messages: N tickets
// waiting for their first assessment and N messages waiting for triage (N = 500, and 50 for a
// quick look), against the Anthropic stand-in answering at once and timing itself. The worker
// takes every ticket before any message, in one run.
//
// Per item, from the end of the previous item to the item hook, without the stand-in's own time
// (from its receipt of the whole request to its ready reply), p50 and p95 in milliseconds, and
// the parts of it:
//   picks    end of the previous item to the resolver call (queue step, automatic pick, triage
//            pick, account read)
//   input    resolver return to the end of the last database statement before the stand-in
//            got the request (the inputs, the day's budget)
//   prompt   from there to the stand-in's receipt (prompt and body built, request sent)
//   request  the stand-in's reply to the start of the first statement after it (the answer
//            received and read)
//   outcome  from there to the item hook (tokens, parsing, the outcome written)
// Statement times come from the connection's profile trace. The longest Store hold is the
// longest wait of a thread that takes the Store lock every 0.2 ms while the worker runs, beside
// the longest single statement.
// The profile is generated once into the build tree (bench-ticket-profile.db) and copied per run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile.db"; }

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

const char* kAnswer =
    R"({"priority":3,"category":"Inne","summary":"Pytanie.","why":"Zwykłe.","next_step":"Odpowiedzieć.","due":null,)"
    R"("needs_reply":true,"mood":"calm","mood_reason":"","resolved":false,"action_needed":true})";

// Statements of the connection as (start, end), in the order they finished.
struct StatementLog {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
};

int on_profile(unsigned kind, void* ctx, void*, void* elapsed) {
  if (kind != SQLITE_TRACE_PROFILE) return 0;
  auto* log = static_cast<StatementLog*>(ctx);
  const auto end = Clock::now();
  const auto took = std::chrono::nanoseconds(*static_cast<sqlite3_int64*>(elapsed));
  std::lock_guard lock(log->mutex);
  log->spans.emplace_back(end - std::chrono::duration_cast<Clock::duration>(took), end);
  return 0;
}

struct ItemMarks {
  Clock::time_point begin, resolved_call, resolved_return, hook;
};

void BM_WorkerItems(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  {
    auto made = test::ticket_profile_open(profile_path(), {}, kNow);
    if (!made.ok()) {
      state.SkipWithError(error_debug(made.error()).c_str());
      return;
    }
  }
  const auto copy = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ai-worker.db";
  std::vector<double> total, picks, input, prompt, request, outcome;
  double longest_hold = 0;
  double longest_statement = 0;
  int done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A journal left beside an earlier copy would be replayed into this one.
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(copy.string() + suffix);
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
        "LIMIT " + std::to_string(items) + ");"
        "UPDATE messages SET no_ticket = NULL WHERE no_ticket = 'triage';"
        "UPDATE messages SET no_ticket = 'triage' WHERE id IN (SELECT id FROM messages WHERE ticket_id IS NULL AND "
        "outgoing = 0 ORDER BY id LIMIT " + std::to_string(items) + ");"));
    StatementLog log;
    sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_PROFILE, on_profile, &log);
    auto shared = std::make_shared<store::Store>();
    store::store_put(*shared, std::move(conn));
    test::AiStandIn standin(test::AiStandInKind::Anthropic);
    for (int i = 0; i < 2 * items; ++i) standin.script_answer_text(kAnswer);
    auto provider = ai::ai_provider_build(0, standin.base_url(), "model-x", std::string_view("sk"));
    std::vector<ItemMarks> marks;
    ItemMarks current;
    ai::AiWorkerInput in;
    in.store = shared.get();
    in.resolver = [&](std::int64_t) -> ai::AiResult<ai::AiProvider> {
      current.resolved_call = Clock::now();
      ai::AiResult<ai::AiProvider> out = *provider;
      current.resolved_return = Clock::now();
      return out;
    };
    in.waits = {};
    in.background_passes = 100000;
    in.hook = [&](std::int64_t, const ai::AiResult<ai::AssessOutcome>&) {
      current.hook = Clock::now();
      marks.push_back(current);
      current = ItemMarks{};
      current.begin = Clock::now();
    };
    std::atomic<bool> probing{true};
    std::atomic<std::int64_t> longest_wait_ns{0};
    std::thread prober([&] {
      while (probing.load()) {
        const auto t0 = Clock::now();
        {
          auto g = store::store_lock(*shared);
          const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
          if (waited > longest_wait_ns.load()) longest_wait_ns.store(waited);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    state.ResumeTiming();
    current.begin = Clock::now();
    auto report = ai::ai_worker_run(in);
    state.PauseTiming();
    probing.store(false);
    prober.join();
    longest_hold = std::max(longest_hold, static_cast<double>(longest_wait_ns.load()) / 1e6);
    done += report.items;

    const auto requests = standin.requests();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    {
      std::lock_guard lock(log.mutex);
      spans = log.spans;
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& [start, end] : spans) longest_statement = std::max(longest_statement, ms(end - start));
    for (std::size_t i = 0; i < marks.size() && i < requests.size(); ++i) {
      const auto& m = marks[i];
      const auto& r = requests[i];
      if (r.received < m.resolved_return || r.answered > m.hook) continue;  // not this item's exchange
      Clock::time_point last_before = m.resolved_return;
      Clock::time_point first_after = m.hook;
      for (const auto& [start, end] : spans) {
        if (start >= m.resolved_return && end <= r.received) last_before = std::max(last_before, end);
        if (start >= r.answered && start < first_after) first_after = start;
      }
      total.push_back(ms((m.hook - m.begin) - (r.answered - r.received)));
      picks.push_back(ms(m.resolved_call - m.begin));
      input.push_back(ms(last_before - m.resolved_return));
      prompt.push_back(ms(r.received - last_before));
      request.push_back(ms(first_after - r.answered));
      outcome.push_back(ms(m.hook - first_after));
    }
    state.ResumeTiming();
  }
  state.counters["items"] = done;
  state.counters["measured"] = static_cast<double>(total.size());
  const std::pair<const char*, std::vector<double>*> parts[] = {{"item", &total},     {"picks", &picks},
                                                                {"input", &input},    {"prompt", &prompt},
                                                                {"request", &request}, {"outcome", &outcome}};
  for (const auto& [name, values] : parts) {
    state.counters[std::string(name) + "_p50_ms"] = at(*values, 0.50);
    state.counters[std::string(name) + "_p95_ms"] = at(*values, 0.95);
  }
  state.counters["longest_hold_ms"] = longest_hold;
  state.counters["longest_statement_ms"] = longest_statement;
}
BENCHMARK(BM_WorkerItems)->Arg(50)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
