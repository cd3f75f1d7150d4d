// The assistant's own share of a model step on the generated profile of 20,000 tickets (300,000
// messages, the ticket benchmarks' bench-ticket-profile.db, copied so the run's usage records
// stay out of it): one turn of 40 steps against the OpenAI-compatible stand-in without delay,
// each step asking for three read tools (list_tickets, get_stats, list_accounts), then a final
// text. Per step the wall time from one request's arrival at the stand-in to the next, less the
// stand-in's own time and less the tools' time (the same three calls run directly beside it),
// is our share: building and sending the request, reading and screening the answer, running
// the tools through the engine and publishing the view. Reported at steps 1, 20 and 40
// (share_step1_ms ...) with the tools' time (tools_ms). The second benchmark writes the view of
// a 500-entry conversation as the "assistant-changed" payload (p50/p95 in milliseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/chat/loop.h"
#include "ai/chat/prompt.h"
#include "ai/chat/state.h"
#include "ai/chat/tools.h"
#include "lib/app.h"
#include "lib/json.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;
constexpr int kSteps = 40;

runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::shared_ptr<store::Store> profile() {
  static std::shared_ptr<store::Store> store = [] {
    const auto built = std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-ticket-profile.db";
    {
      auto c = test::ticket_profile_open(built, {}, kNow);
      if (!c.ok()) {
        fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
        std::abort();
      }
    }
    const auto copy = std::filesystem::temp_directory_path() / "bench-assistant-profile.db";
    std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
    auto c = store::open_store(copy);
    if (!c.ok()) std::abort();
    (void)c->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('ai.daily_limit', '0')");
    auto s = std::make_shared<store::Store>();
    store::store_put(*s, std::move(c).value());
    return s;
  }();
  return store;
}

Json call(std::string id, std::string name, Json args) {
  return Json{{"id", std::move(id)}, {"type", "function"}, {"function", {{"name", std::move(name)}, {"arguments", args.dump()}}}};
}

std::string step_answer(int step) {
  const std::string s = std::to_string(step);
  Json message = {{"role", "assistant"}, {"content", "Krok " + s}};
  message["tool_calls"] = Json::array({call("a" + s, "list_tickets", {{"scope", "open"}, {"limit", 25}}),
                                       call("b" + s, "get_stats", Json::object()),
                                       call("c" + s, "list_accounts", Json::object())});
  return Json{{"choices", Json::array({Json{{"finish_reason", "tool_calls"}, {"message", message}}})}}.dump();
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_AssistantStepShare(benchmark::State& state) {
  auto store = profile();
  App app;
  app.store = store;
  std::vector<double> share(kSteps, 0.0);
  double tools_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    test::AiStandIn standin(test::AiStandInKind::OpenAi);
    for (int i = 1; i <= kSteps; ++i) standin.script(test::AiScriptedReply::with_body(200, step_answer(i)));
    standin.script_answer_text("Koniec.");

    std::uint64_t generation = 0;
    {
      auto g = store::store_lock(*store);
      generation = g->generation();
    }
    chat::AssistantHost host(app, generation);
    chat::TurnContext t;
    t.provider = chat::ChatProvider{chat::ChatKind::OpenAi, standin.base_url(), "local", std::nullopt};
    t.host = &host;
    t.system = chat::assistant_system_prompt(0);
    t.tools = chat::assistant_tools_offered();
    t.publish = [](const chat::ChatView& v) { benchmark::DoNotOptimize(chat::chat_view_json(v)); };
    chat::ChatConversation c;
    c.messages.emplace_back(chat::UserMessage{"Przejrzyj zgłoszenia"});
    // The step limit of a request is 12: a long piece of work goes on with "dalej".
    for (int turn = 0; turn < 5 && standin.request_count() < static_cast<std::size_t>(kSteps) + 1; ++turn) {
      chat::assistant_tool_loop(c, t);
      c.steps = 0;
      c.messages.emplace_back(chat::UserMessage{"dalej"});
    }

    const auto t0 = SteadyClock::now();
    for (const char* name : {"list_tickets", "get_stats", "list_accounts"}) {
      const Json args = std::string(name) == "list_tickets" ? Json{{"scope", "open"}, {"limit", 25}} : Json::object();
      benchmark::DoNotOptimize(chat::run_tool_blocking(host, name, args));
    }
    const double tools = ms_between(t0, SteadyClock::now());
    tools_ms += tools;

    const auto requests = standin.requests();
    for (int i = 0; i + 1 < static_cast<int>(requests.size()) && i < kSteps; ++i) {
      const double gap = ms_between(requests[i].answered, requests[i + 1].received);
      share[i] += gap - tools;
    }
    ++runs;
  }
  if (runs == 0) return;
  state.counters["share_step1_ms"] = share[0] / runs;
  state.counters["share_step20_ms"] = share[19] / runs;
  state.counters["share_step40_ms"] = share[39] / runs;
  state.counters["tools_ms"] = tools_ms / runs;
}
BENCHMARK(BM_AssistantStepShare)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AssistantView500(benchmark::State& state) {
  chat::ChatConversation c;
  for (int i = 0; i < 500; ++i) {
    chat::chat_push_entry(c, i % 2 ? "assistant" : "user", std::string(300, 'x'));
    if (i % 2) {
      for (int k = 0; k < 3; ++k) {
        chat::ChatToolItem item{"call_" + std::to_string(k), "list_tickets", "Tickets", "limit=25 scope=\"open\"", "done",
                                std::string(400, 'r')};
        c.entries.back().tools.push_back(std::move(item));
      }
    }
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    const std::string payload = json_compact(chat::chat_view_json(chat::chat_view_of(c, true)));
    benchmark::DoNotOptimize(payload);
    ms.push_back(ms_between(t0, SteadyClock::now()));
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}
BENCHMARK(BM_AssistantView500)->Unit(benchmark::kMillisecond);

}  // namespace
