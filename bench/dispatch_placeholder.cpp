/*
 * Times building a successful Result<int> and reading its value back.
 */
#include <benchmark/benchmark.h>

#include "lib/error.h"

static void BM_ResultOk(benchmark::State& state) {
  for (auto _ : state) {
    torvelle::Result<int> r(42);
    benchmark::DoNotOptimize(r.value());
  }
}
BENCHMARK(BM_ResultOk);
