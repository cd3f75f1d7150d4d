// torvelle-headless answering 1,000 profile_current calls from one script: the whole process
// run (start-up, profile open, the calls and their answers on standard output) per iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

void BM_HeadlessProfileCurrent1000(benchmark::State& state) {
  torvelle::test::TempDir tmp;
  const auto script = tmp / "calls.in";
  {
    std::ofstream out(script);
    for (int i = 0; i < 1000; ++i) out << R"({"id": )" << i << R"(, "cmd": "profile_current"})" << '\n';
  }
  const std::string binary = std::string(TORVELLE_BINARY_DIR) + "/torvelle-headless";
  const std::string command = "QUILLMAR_DATA_DIR='" + (tmp / "data").string() + "' '" + binary + "' < '" +
                              script.string() + "' > '" + (tmp / "answers.out").string() + "' 2>/dev/null";
  // The first run creates the data directory and the profile database; time the steady state.
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("torvelle-headless did not run");
    return;
  }
  std::ifstream answers(tmp / "answers.out");
  int ok = 0;
  for (std::string line; std::getline(answers, line);) ok += line.find("\"ok\":{\"profile\"") != std::string::npos;
  if (ok != 1000) {
    state.SkipWithError("torvelle-headless did not answer every call with the current profile");
    return;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("torvelle-headless failed");
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_HeadlessProfileCurrent1000)->Unit(benchmark::kMillisecond);

}  // namespace
