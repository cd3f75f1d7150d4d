// The mail view over a folder of 100,000 messages. The profile is made once through the core's
// own store functions into the build tree (bench-mail-view/quillmar.db, a data directory that
// torvelle-headless opens as its default profile) and reused; delete the folder to make it again.
// The benchmark measures the list command's first page and a page deep in the folder, as the
// view asks them; the browser side (time to the first 500 rows, scroll frame times, rows in the
// DOM with Show All) is measured by ui/e2e/big-list.mjs against torvelle-headless --http on the
// same data directory:
//   TORVELLE_HEADLESS=build/torvelle-headless node ui/e2e/big-list.mjs build/bench/bench-mail-view
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "runtime/fake_clock.h"
#include "search/message_list.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;

constexpr std::int64_t kFolder = 1;

std::filesystem::path data_dir() { return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-mail-view"; }

store::Store& profile() {
  static store::Store s;
  static bool ready = [] {
    std::filesystem::create_directories(data_dir());
    const auto db = data_dir() / "quillmar.db";
    const bool fresh = !std::filesystem::exists(db);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    auto c = test::ticket_profile_open(db, test::TicketProfileSize{.messages = 100000, .folders = 6, .tickets = 5000}, now);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    if (fresh) {
      // Every message in the first folder (its UIDs made unique there), which the view then shows as
      // one list of 100,000; the generated previews end inside characters, so they are replaced.
      Status st = c->exec(
          "BEGIN; UPDATE messages SET folder_id = 1, uid = id, preview = 'Preview of message ' || id;"
          "UPDATE folders SET watch = 1, selectable = 1, mode = 'full';"
          "COMMIT;");
      if (!st.ok()) {
        fprintf(stderr, "reshape: %s\n", error_debug(st.error()).c_str());
        std::abort();
      }
    }
    store::store_put(s, std::move(c).value());
    return true;
  }();
  (void)ready;
  return s;
}

void BM_FirstPage(benchmark::State& state) {
  auto& s = profile();
  for (auto _ : state) {
    auto r = search::messages_list(s, std::nullopt, kFolder, std::nullopt, std::nullopt, std::nullopt, 500);
    if (!r.ok()) state.SkipWithError("messages_list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// Page 100 by cursor: the cursor of the last row of page 99.
void BM_DeepPage(benchmark::State& state) {
  auto& s = profile();
  std::optional<search::ListCursor> cursor;
  for (int page = 0; page < 99; ++page) {
    auto r = search::messages_list(s, std::nullopt, kFolder, std::nullopt, std::nullopt, cursor, 500);
    if (!r.ok() || r->size() < 500) {
      state.SkipWithError("the folder has too few messages");
      return;
    }
    const auto& last = r->back();
    cursor = search::ListCursor{last["date"].get<std::int64_t>(), last["id"].get<std::int64_t>()};
  }
  for (auto _ : state) {
    auto r = search::messages_list(s, std::nullopt, kFolder, std::nullopt, std::nullopt, cursor, 500);
    if (!r.ok()) state.SkipWithError("messages_list failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DeepPage)->Unit(benchmark::kMillisecond);

}  // namespace
