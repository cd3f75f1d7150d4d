// The diagnostics hooks run on every contended Store lock, every IMAP session, every background
// task and every message load, from any thread; the Diagnostics page polls the report every
// 2 seconds. Measures one call of each hook (also with threads hitting the same counters) and
// one full report with every window filled.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "diag/counters.h"
#include "diag/diag.h"
#include "diag/report.h"

namespace {

using namespace torvelle::diag;

void BM_LockWaitPair(benchmark::State& state) {
  for (auto _ : state) diag_lock_wait_end(diag_lock_wait_begin());
}
BENCHMARK(BM_LockWaitPair)->ThreadRange(1, 4);

void BM_TaskGuard(benchmark::State& state) {
  for (auto _ : state) {
    auto guard = diag_task_started(DiagTaskKind::Sync);
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_TaskGuard)->ThreadRange(1, 4);

void BM_SessionGuard(benchmark::State& state) {
  const auto account = static_cast<std::int64_t>(state.thread_index() % 2 + 1);
  for (auto _ : state) {
    auto guard = diag_session_opened(account);
    benchmark::DoNotOptimize(&guard);
  }
}
BENCHMARK(BM_SessionGuard)->ThreadRange(1, 4);

void BM_BodyLoaded(benchmark::State& state) {
  std::uint64_t ms = 0;
  for (auto _ : state) {
    ++ms;
    diag_body_loaded(ms % 5000, ms % 3 == 0, true);
  }
}
BENCHMARK(BM_BodyLoaded)->ThreadRange(1, 4);

// The worst case of a recorded failure: a long text with addresses, cut at 140 characters.
void BM_LogEvent(benchmark::State& state) {
  std::string text = "pobieranie treści: skrzynka anna.nowak@example.com odrzuciła polecenie";
  while (text.size() < 400) text += " dalej jan@firma.pl i żółć";
  for (auto _ : state) diag_log_event(kKindImapError, text);
}
BENCHMARK(BM_LogEvent);

void BM_ReportFilled(benchmark::State& state) {
  diag_reset_for_tests();
  for (std::int64_t account = 1; account <= 10; ++account) {
    auto s = diag_session_opened(account);
  }
  for (int i = 0; i < 50; ++i) diag_body_loaded(static_cast<std::uint64_t>(i * 97), i % 2 == 0, true);
  for (int i = 0; i < 30; ++i) diag_log_event(kKindImapTimeout, "pobieranie treści wiadomości");
  for (int i = 0; i < 5000; ++i) diag_note(i % 2 ? "reload" : "mail-changed");
  const bool text = state.range(0) == 1;
  for (auto _ : state) {
    if (text)
      benchmark::DoNotOptimize(diag_text());
    else
      benchmark::DoNotOptimize(diag_report().dump());
  }
  state.SetLabel(text ? "diag_text" : "diag_report as JSON text");
}
BENCHMARK(BM_ReportFilled)->Arg(0)->Arg(1);

}  // namespace
