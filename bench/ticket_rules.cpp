// Ticket rules on a large profile: the preview of one rule over 20,000 open tickets (a third of
// them with an HTML-only body, so the facts render HTML), and one run after sync over 480
// candidates under 20 rules, both holding the Store lock for their whole work, so the wall time is
// the lock hold. Then the steps the sync runs instead, with their longest step: the same 480
// candidates, and the rules' and the ticket hooks' look at 20,000 tickets with nothing to do.
#include <benchmark/benchmark.h>

#include <chrono>

#include <nlohmann/json.hpp>
#include <string>

#include "statesync/ticket_capture.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/ticket_hooks.h"
#include "support/temp_dir.h"
#include "tickets/ticket_rule_commands.h"
#include "tickets/ticket_rules.h"

namespace {

using namespace torvelle;

constexpr int kTickets = 20000;
// The account run records every rule change for state sync; the benchmark measures the same work.
const tickets::RuleChangeRecorder kRecord = statesync::capture_ticket_changes;

std::string seed_sql() {
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(kTickets - 1) + ") ";
  return "BEGIN;"
         "INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (1, 'Pomoc', 'pomoc@firma.example', 'p', 'i', 993, 'tls', 's', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox');" +
         n +
         "INSERT INTO tickets (id, account_id, subject, norm_subject, status, created_at, updated_at, "
         "last_message_at, rules_msg) SELECT i + 1, 1, 'Sprawa ' || i, 'sprawa ' || i, "
         "CASE i % 2 WHEN 0 THEN 'open' ELSE 'new' END, 0, 0, i, 'm' || i || '@x' FROM n;" +
         n +
         "INSERT INTO messages (folder_id, uid, ticket_id, threaded, message_id, subject, from_name, from_addr, "
         "to_addrs, date, preview, body_text, body_html) SELECT 1, i + 1, i + 1, 1, 'm' || i || '@x', "
         "CASE i % 7 WHEN 0 THEN 'Faktura ' || i ELSE 'Pytanie ' || i END, 'K', "
         "'c' || i || '@klient' || (i % 50) || '.example', 'pomoc@firma.example', i, 'podgląd', "
         "CASE i % 3 WHEN 0 THEN '' ELSE 'Dzień dobry, proszę o informację w sprawie zamówienia numer ' || i END, "
         "CASE i % 3 WHEN 0 THEN '<html><body><p>Dzień dobry,</p><p>proszę o <b>informację</b> w sprawie "
         "zamówienia ' || i || '.</p></body></html>' ELSE '' END FROM n;"
         "COMMIT;";
}

struct Db {
  torvelle::test::TempDir dir{"bench-ticket-rules"};
  store::Store store;
  store::Connection* conn = nullptr;
  std::string error;

  Db() {
    auto opened = store::open_store(dir / "rules.db");
    if (!opened.ok()) {
      error = error_debug(opened.error());
      return;
    }
    if (auto st = opened->exec(seed_sql()); !st.ok()) error = error_debug(st.error());
    store::store_put(store, std::move(opened).value());
  }
  void rule(int i, const std::string& kind, const std::string& value) {
    auto g = store::store_lock(store);
    tickets::RuleActions a;
    a.priority = 1 + i % 5;
    a.category = "Kategoria " + std::to_string(i);
    const std::string name = "Reguła " + std::to_string(i);
    auto st = store::execute(g->conn(),
                         "INSERT INTO ticket_rules (name, name_key, conditions, actions, position, created_at, "
                         "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)",
                         name, tickets::name_key_folded(name),
                         tickets::conditions_to_json({{kind, value}, {"body", "zamówienia"}}),
                         tickets::actions_to_json(a), i);
    if (!st.ok()) error = error_debug(st.error());
  }
};

// A locker that notes how long each step held the lock: a step ends when the next one asks, or
// when the run returns (longest_ms() is read after it).
struct StepTimes {
  std::chrono::steady_clock::time_point taken{};
  double longest = 0;
  bool held = false;

  void step_ended() {
    if (!held) return;
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - taken).count());
    held = false;
  }
  store::StoreLocker locker(store::Store& store) {
    return [this, &store]() -> Result<store::StoreGuard> {
      step_ended();
      auto g = store::store_lock(store);
      taken = std::chrono::steady_clock::now();
      held = g.ok();
      return g;
    };
  }
  double longest_ms() {
    step_ended();
    return longest;
  }
};

void BM_PreviewOver20000OpenTickets(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  db.rule(0, "subject", "faktura");
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = tickets::ticket_rule_preview(db.store, 1);
    if (!r.ok()) {
      state.SkipWithError(error_debug(r.error()).c_str());
      return;
    }
    rows = r->size();
  }
  state.counters["matches"] = static_cast<double>(rows);
  state.counters["tickets/s"] = benchmark::Counter(kTickets, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PreviewOver20000OpenTickets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyncRun480Under20Rules(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  const char* kinds[] = {"subject", "sender", "body", "company"};
  const char* values[] = {"faktura", "@klient7.example", "informację", "Firma"};
  for (int i = 0; i < 20; ++i) db.rule(i, kinds[i % 4], values[i % 4]);
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  const bool steps = state.range(0) != 0;
  double longest_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto g = store::store_lock(db.store);
      // A new message each time: the rules' marks of the previous round go.
      if (auto st = g->conn().exec("UPDATE tickets SET rules_msg = NULL, rules_sync = '' WHERE id <= 480; DELETE FROM ticket_events;");
          !st.ok()) {
        state.SkipWithError(error_debug(st.error()).c_str());
        return;
      }
    }
    state.ResumeTiming();
    StepTimes times;
    auto r = steps ? tickets::ticket_rules_sync_run_steps(times.locker(db.store), 1, std::chrono::milliseconds(20),
                                                               tickets::kRuleSyncCandidates, kRecord)
                   : [&]() -> Result<std::vector<std::int64_t>> {
      auto g = TV_TRY(store::store_lock(db.store));
      return tickets::ticket_rules_sync_run(g.conn(), 1, tickets::kRuleSyncCandidates, kRecord);
    }();
    if (!r.ok()) {
      state.SkipWithError(error_debug(r.error()).c_str());
      return;
    }
    state.counters["changed"] = static_cast<double>(r->size());
    longest_ms = std::max(longest_ms, times.longest_ms());
  }
  if (steps) state.counters["longest_step_ms"] = longest_ms;
}
BENCHMARK(BM_SyncRun480Under20Rules)->ArgName("steps")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The rules' and the ticket hooks' look at 20,000 tickets after a sync that brought them nothing.
void BM_AfterSyncNothingToDo(benchmark::State& state) {
  Db db;
  if (!db.error.empty()) {
    state.SkipWithError(db.error.c_str());
    return;
  }
  db.rule(0, "subject", "faktura");
  {
    auto g = store::store_lock(db.store);
    // Everything seen: the rules by the seeding, the hooks by marking each newest message.
    if (auto st = g->conn().exec("UPDATE tickets SET mood_msg = (SELECT id FROM messages WHERE ticket_id = tickets.id)");
        !st.ok()) {
      state.SkipWithError(error_debug(st.error()).c_str());
      return;
    }
  }
  const bool steps = state.range(0) != 0;
  double longest_ms = 0;
  for (auto _ : state) {
    StepTimes times;
    Status st = [&]() -> Status {
      if (steps) {
        const store::StoreLocker lock = times.locker(db.store);
        TV_TRY(sync::post_sync_ticket_hooks_steps(lock, 1, std::chrono::milliseconds(20)));
        TV_TRY(tickets::ticket_rules_sync_run_steps(lock, 1, std::chrono::milliseconds(20), tickets::kRuleSyncCandidates,
                                                    kRecord));
        return {};
      }
      auto g = TV_TRY(store::store_lock(db.store));
      TV_TRY(sync::post_sync_ticket_hooks(g.conn(), 1));
      TV_TRY(tickets::ticket_rules_sync_run(g.conn(), 1, tickets::kRuleSyncCandidates, kRecord));
      return {};
    }();
    if (!st.ok()) {
      state.SkipWithError(error_debug(st.error()).c_str());
      return;
    }
    longest_ms = std::max(longest_ms, times.longest_ms());
  }
  if (steps) state.counters["longest_step_ms"] = longest_ms;
}
BENCHMARK(BM_AfterSyncNothingToDo)->ArgName("steps")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
