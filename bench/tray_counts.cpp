// The tray's recount over the generated profile of 300,000 messages, 20 folders and 20,000
// tickets (the ticket list benchmark's generator, into bench-tray-profile.db in the build tree on
// first use): tray_counts_load in each badge mode, the figures that every "mail-changed" costs
// under the Store lock, with p50 and p95 in milliseconds. Also the drawing of the two images.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "runtime/fake_clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"
#include "desktop/tray/drawing.h"
#include "desktop/tray/tray.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;  // the profile's "now"
runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

store::Store& profile_store() {
  static store::Store store;
  static bool opened = [] {
    auto c = test::ticket_profile_open(std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-tray-profile.db", {}, kNow);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    // The tray only reads watched folders; this profile is the tray's own, so the change stays here.
    (void)c->exec("UPDATE folders SET watch = 1");
    store::store_put(store, std::move(c).value());
    return true;
  }();
  (void)opened;
  return store;
}

void BM_TrayCounts(benchmark::State& state, const char* mode) {
  store::Store& store = profile_store();
  {
    auto g = store::store_lock(store);
    (void)store::settings_set(g->conn(), "tray_badge", mode);
  }
  std::vector<double> ms;
  std::int64_t badge = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const tray::TrayCounts counts = tray::tray_counts_load(store, kNow);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    badge = counts.badge;
    benchmark::DoNotOptimize(counts);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  state.counters["badge"] = static_cast<double>(badge);
}
BENCHMARK_CAPTURE(BM_TrayCounts, unread, "unread")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrayCounts, tickets, "tickets")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrayCounts, off, "off")->Unit(benchmark::kMillisecond);

// The unread badge while 500 messages are snoozed (the snoozes are removed again afterwards, so
// the other figures keep to the profile as generated).
void BM_TrayCountsSnoozed(benchmark::State& state) {
  store::Store& store = profile_store();
  {
    auto g = store::store_lock(store);
    (void)store::settings_set(g->conn(), "tray_badge", "unread");
    (void)g->conn().exec("INSERT OR IGNORE INTO mail_snoozes (account_id, msgid, until) SELECT 1, message_id, " +
                         std::to_string(kNow + 86400) + " FROM messages WHERE id % 600 = 1");
  }
  BM_TrayCounts(state, "unread");
  auto g = store::store_lock(store);
  (void)g->conn().exec("DELETE FROM mail_snoozes");
}
BENCHMARK(BM_TrayCountsSnoozed)->Unit(benchmark::kMillisecond);

void BM_TrayIconRender(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tray::tray_icon_render(tray::kBadgeRed));
}
BENCHMARK(BM_TrayIconRender)->Unit(benchmark::kMicrosecond);

void BM_TaskbarOverlayRender(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tray::taskbar_overlay_render(42, tray::kBadgeRed));
}
BENCHMARK(BM_TaskbarOverlayRender)->Unit(benchmark::kMicrosecond);

}  // namespace
