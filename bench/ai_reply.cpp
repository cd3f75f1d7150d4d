// The reply suggestion's context read and the proposal review's reads over a generated profile of
// 100,000 messages with 20,000 closed tickets (the rest open; the ticket profile's generator):
//  - BM_ReplyContextHold: a suggestion's context read (the answered message, the knowledge and
//    template selections, the knowledge sources and the similar-thread search); p50 and p95 of
//    every single hold of the Store lock it makes, in milliseconds, and meanwhile the wait of a
//    command that asks for the Store lock every 2 ms (p50 and p95 in milliseconds).
//  - BM_ProposalsList and BM_ProposalsSummary: the two commands' bodies with 1,000 pending
//    proposals (and the profile's triage rows).
// The profile is generated once into the build tree (bench-reply-profile.db).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "ai/reply/suggest.h"
#include "ai/review/commands.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-reply-profile.db"; }

double at(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The profile with exactly 20,000 closed tickets, owner replies in them, knowledge entries and
// templates, and 1,000 pending proposals.
std::shared_ptr<store::Store> open_profile(std::string& error) {
  test::TicketProfileSize size;
  size.messages = 100000;
  size.tickets = 21000;
  auto made = test::ticket_profile_open(profile_path(), size, kNow);
  if (!made.ok()) {
    error = error_debug(made.error());
    return nullptr;
  }
  store::Connection& conn = *made;
  auto prepared = store::query_one<std::int64_t>(conn, "SELECT count(*) FROM settings WHERE key = 'bench.reply'");
  if (prepared.ok() && *prepared == 0) {
    const char* sql =
        "BEGIN;"
        "UPDATE tickets SET status = CASE WHEN id <= 20000 THEN 'closed' ELSE 'open' END;"
        "UPDATE messages SET outgoing = (id % 2 = 0) WHERE ticket_id IS NOT NULL;"
        "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
        "SELECT NULL, 'Wpis ' || i, 'wpis ' || i, 'Faktury wysyłamy w ciągu ' || i || ' dni. ' || "
        "substr(replace(hex(zeroblob(400)), '00', 'zasady '), 1, 800), 0, 0 FROM n;"
        "INSERT INTO reply_templates (account_id, name, name_key, body, shortcut, position, created_at, updated_at) "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
        "SELECT NULL, 'Szablon ' || i, 'szablon ' || i, '<p>Dzień dobry, fakturę ' || i || ' wysłaliśmy.</p>', '', i, "
        "0, 0 FROM n;"
        "DELETE FROM ai_proposals;"
        "INSERT INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, "
        "next_step, due, needs_reply, cur_priority, cur_category, cur_summary, cur_why, cur_next_step, cur_due, "
        "incoming_count, input_tokens, output_tokens) SELECT id, 1767200000 + id, 'model-x', 'pending', 1 + id % 5, "
        "'Faktura', 'Podsumowanie', 'Powód', 'Krok', NULL, 1, priority, category, summary, why, next_step, due, 1, "
        "100, 20 FROM tickets WHERE id > 20000 LIMIT 1000;"
        "INSERT INTO settings (key, value) VALUES ('bench.reply', '1');"
        "COMMIT;";
    if (auto st = conn.exec(sql); !st.ok()) {
      error = error_debug(st.error());
      return nullptr;
    }
  }
  made->close();
  auto c = store::open_store(profile_path());
  if (!c.ok()) {
    error = error_debug(c.error());
    return nullptr;
  }
  auto store = std::make_shared<store::Store>();
  store::store_put(*store, std::move(c).value());
  return store;
}

// An incoming message of an open ticket about the profile's common matter.
std::int64_t answered_message(store::Store& store) {
  auto g = store::store_lock(store);
  if (!g.ok()) return 0;
  auto id = store::query_optional<std::int64_t>(
      g->conn(),
      "SELECT m.id FROM messages m JOIN tickets t ON t.id = m.ticket_id WHERE t.status = 'open' AND m.outgoing = 0 "
      "AND m.body_text LIKE '%faktura%' ORDER BY m.id LIMIT 1");
  return id.ok() && *id ? **id : 0;
}

void BM_ReplyContextHold(benchmark::State& state) {
  std::string error;
  auto store = open_profile(error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::int64_t message = answered_message(*store);
  if (message == 0) {
    state.SkipWithError("no answered message in the profile");
    return;
  }
  std::vector<double> hold_ms, wait_ms;
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    while (!stop.load()) {
      const auto start = Clock::now();
      {
        auto g = store::store_lock(*store);
        wait_ms.push_back(ms(Clock::now() - start));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::size_t offered = 0;
  for (auto _ : state) {
    auto work = ai::reply_context_gather(*store, message, false, "Proszę o szybką odpowiedź.", "",
                                         [&](Clock::duration held) { hold_ms.push_back(ms(held)); });
    if (!work.ok()) {
      state.SkipWithError(error_debug(work.error()).c_str());
      break;
    }
    offered = work->offered.size();
    benchmark::DoNotOptimize(work->request.user.size());
  }
  stop = true;
  waiter.join();
  state.counters["hold_p50_ms"] = at(hold_ms, 0.5);
  state.counters["hold_p95_ms"] = at(hold_ms, 0.95);
  state.counters["waiter_p50_ms"] = at(wait_ms, 0.5);
  state.counters["waiter_p95_ms"] = at(wait_ms, 0.95);
  state.counters["offered"] = static_cast<double>(offered);
}
BENCHMARK(BM_ReplyContextHold)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ProposalsList(benchmark::State& state) {
  std::string error;
  auto store = open_profile(error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    auto list = ai::ai_proposals_list(*store, std::nullopt, std::nullopt);
    if (!list.ok()) {
      state.SkipWithError(error_debug(list.error()).c_str());
      break;
    }
    n = list->size();
  }
  state.counters["proposals"] = static_cast<double>(n);
}
BENCHMARK(BM_ProposalsList)->Unit(benchmark::kMillisecond);

void BM_ProposalsSummary(benchmark::State& state) {
  std::string error;
  auto store = open_profile(error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) {
    auto summary = ai::ai_proposals_summary(*store);
    if (!summary.ok()) {
      state.SkipWithError(error_debug(summary.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(summary->size());
  }
}
BENCHMARK(BM_ProposalsSummary)->Unit(benchmark::kMillisecond);

}  // namespace
