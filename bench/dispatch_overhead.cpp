// What the dispatcher costs per call: the name lookup alone, a call answered inside the
// dispatcher (reading one integer argument), a main-thread command that builds a small result,
// and a spawned call up to its answer on the runtime.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "lib/app.h"
#include "lib/command.h"
#include "lib/commands.h"
#include "lib/dispatch.h"

namespace {

using namespace torvelle;

void BM_LookupHit(benchmark::State& state) {
  const std::string names[] = {"ticket_update", "messages_list", "profile_current", "zeltra_work_time",
                               "tickets_dismiss_unassessed"};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(command_find(names[i++ % 5]));
  }
}
BENCHMARK(BM_LookupHit);

void BM_LookupMiss(benchmark::State& state) {
  const std::string name = "ticket_updatf";
  for (auto _ : state) benchmark::DoNotOptimize(command_find(name));
}
BENCHMARK(BM_LookupMiss);

void BM_InlineCall(benchmark::State& state) {
  App app;
  Resolver resolver([](bool, std::string json) { benchmark::DoNotOptimize(json); });
  for (auto _ : state) {
    dispatch_call(app, CommandCall{"folder_load_older_cancel", R"({"id": 12345})", "main", resolver});
  }
}
BENCHMARK(BM_InlineCall);

void BM_MainThreadCall(benchmark::State& state) {
  App app;
  for (auto _ : state) {
    Resolver resolver([](bool, std::string json) { benchmark::DoNotOptimize(json); });
    dispatch_call(app, CommandCall{"folder_progress_list", "{}", "main", resolver});
  }
}
BENCHMARK(BM_MainThreadCall);

void BM_SpawnedCallToItsAnswer(benchmark::State& state) {
  App app;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  for (auto _ : state) {
    done = false;
    Resolver resolver([&](bool, std::string) {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    dispatch_call(app, CommandCall{"diag_log_path", "{}", "main", resolver});
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_SpawnedCallToItsAnswer);

}  // namespace
