// build_message as the outbox calls it when a message really goes out: 25 MiB of attachments
// (five files of 5 MiB) and 20 distinct inline pictures of 64 KiB each in the HTML. Reports the
// time per message, the size of the bytes built and the peak resident memory during the first
// build above the resident memory before it (VmHWM after clear_refs), in MiB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>

#include "compose/message_builder.h"
#include "mime/header_words.h"

namespace {

using namespace torvelle::compose;

double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

OutgoingMail big_mail() {
  OutgoingMail m;
  m.account_name = "Biuro Obsługi";
  m.account_email = "biuro@firma.example";
  torvelle::mime::Recipient r;
  r.address = r.ascii_address = "jan@klient.example";
  r.name = "Jan Kowalski";
  m.to = {r};
  m.subject = "Dokumenty do umowy";
  std::string html = "<p>Dzień dobry,</p><p>w załączeniu dokumenty.</p>";
  for (unsigned i = 0; i < 20; ++i) {
    html += "<p><img src=\"data:image/png;base64," + torvelle::mime::base64_encode(noise(64 * 1024, 100 + i)) +
            "\"></p>";
  }
  m.html = std::move(html);
  for (unsigned i = 0; i < 5; ++i) {
    m.attachments.push_back({"skan " + std::to_string(i) + ".pdf", "application/pdf", noise(5 * 1024 * 1024, i)});
  }
  return m;
}

void BM_BuildMessageSending(benchmark::State& state) {
  const OutgoingMail mail = big_mail();
  double baseline = 0, peak = 0, bytes = 0;
  bool first = true;
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      reset_peak_rss();
      baseline = status_mib("VmRSS:");
      state.ResumeTiming();
    }
    auto built = build_message(mail, false, true);
    if (!built.ok()) {
      state.SkipWithError("build failed");
      return;
    }
    if (first) {
      state.PauseTiming();
      peak = status_mib("VmHWM:");
      bytes = static_cast<double>(built->bytes.size()) / (1024.0 * 1024.0);
      first = false;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(built);
  }
  state.counters["message_mb"] = bytes;
  state.counters["peak_over_baseline_mb"] = peak - baseline;
  state.counters["baseline_rss_mb"] = baseline;
}

BENCHMARK(BM_BuildMessageSending)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
