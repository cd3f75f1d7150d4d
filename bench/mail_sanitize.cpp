// The display sanitiser on a large newsletter (about 1 MB, 200 remote pictures, tables and inline
// styles), with remote pictures blocked and allowed, and on a corpus of small mails (p50/p95 per
// mail reported as counters).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "html/mail_sanitize.h"

namespace {

// Size is tested only between rows, so the result passes 1,000,000 bytes by less than one row. A
// row holds about 2.5 KB of text, which gives well over 200 rows, so the pictures run out before
// the text does.
std::string newsletter() {
  std::string html = "<html><head><style>td{padding:4px}.x{color:#333}</style></head><body><table width=\"600\">";
  int images = 0;
  while (html.size() < 1'000'000) {
    html += "<tr><td style=\"font-family:Arial;color:#222\" bgcolor=\"#fff\"><p class=\"x\">";
    for (int i = 0; i < 40; ++i) html += "Nowości tygodnia w sklepie, rabaty i promocje &amp; więcej. ";
    html += "</p>";
    if (images < 200) {
      html += "<a href=\"https://shop.example/item/" + std::to_string(images) + "\"><img src=\"https://cdn.shop.example/i/" +
              std::to_string(images) + ".jpg\" width=\"300\" height=\"200\" alt=\"produkt\"></a>";
      ++images;
    }
    html += "<script>track()</script><div onclick=\"x()\">Kup teraz</div></td></tr>";
  }
  // This 1x1 picture comes on top of the 200 counted in the loop.
  html += "</table><img src=\"https://t.example/open.gif?u=1\" width=\"1\" height=\"1\"></body></html>";
  return html;
}

// The argument is the remote-pictures switch: 0 blocks them, 1 allows them. The input is built
// once, outside the timed loop.
void BM_SanitizeNewsletter(benchmark::State& state) {
  const std::string html = newsletter();
  const bool remote = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(torvelle::html::sanitize_html(html, remote));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_SanitizeNewsletter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SanitizeCorpus(benchmark::State& state) {
  std::vector<std::string> corpus;
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    std::string m = "<div dir=\"ltr\"><p>Dzień dobry,</p><p>w załączeniu faktura nr " + std::to_string(i) + ".</p>";
    // Mail i gets i % 20 quotes, so 0 to 19: mail 45 has 5.
    for (int k = 0; k < i % 20; ++k) m += "<blockquote class=\"gmail_quote\"><p>Poprzednia wiadomość " + std::to_string(k) + "</p>";
    if (i % 7 == 0) m += "<img src=\"https://img.example/" + std::to_string(i) + ".png\">";
    m += "<div class=\"gmail_signature\">--<br>Jan</div></div>";
    corpus.push_back(std::move(m));
  }
  std::vector<double> times;
  times.reserve(corpus.size());
  for (auto _ : state) {
    // Cleared on each pass, so the percentiles describe the last pass only.
    times.clear();
    for (const std::string& m : corpus) {
      const auto t0 = std::chrono::steady_clock::now();
      // The sanitised result is a temporary freed at the end of this statement, so its release
      // counts in the mail's time.
      benchmark::DoNotOptimize(torvelle::html::sanitize_html(m, false));
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::sort(times.begin(), times.end());
  // Needs the ascending sort above and at least one mail. With 100,000 mails the indexes are
  // 50,000 and 95,000.
  state.counters["p50_us"] = times[times.size() / 2];
  state.counters["p95_us"] = times[times.size() * 95 / 100];
  state.counters["mails"] = static_cast<double>(corpus.size());
}
BENCHMARK(BM_SanitizeCorpus)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
