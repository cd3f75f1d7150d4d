// The message list over the generated ticket profile (300,000 messages through the full-text
// triggers), reshaped so that one folder holds 60,000 messages, with VIP senders, 1,000 mail
// snoozes (50 of them due), mail categories on a tenth of the mail and a favourite group of five
// folders. First pages (100 and 1,000 rows) of the big folder, the inbox box, the group, the VIP
// box, the flagged box and a category; with a search, with the unread filter, with and without
// active snoozes; page 50 by cursor; ticket_get of a ticket with 100 messages. Each benchmark
// reports p50 and p95 in milliseconds, query and JSON together. The profile is made once into
// the build tree (bench-message-list-profile.db) and reused; delete it to make it again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/ticket_detail.h"
#include "runtime/fake_clock.h"
#include "search/message_list.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ticket_profile.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;
constexpr std::int64_t kBigFolder = 5;
constexpr std::int64_t kBigTicket = 1;

runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow))};
runtime::ScopedClock g_scoped{g_clock};

std::filesystem::path profile_path() {
  return std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-message-list-profile.db";
}

Status reshape(store::Connection& conn) {
  const std::string now = std::to_string(kNow);
  return conn.exec(
      "BEGIN;"
      "UPDATE folders SET watch = 1, selectable = 1, mode = 'full';"
      // The big folder: the incoming mail of the folders after it, up to 60,000.
      "UPDATE messages SET folder_id = 5 WHERE id IN (SELECT id FROM messages WHERE folder_id > 5 ORDER BY id "
      "LIMIT 60000 - (SELECT count(*) FROM messages WHERE folder_id = 5));"
      // Senders that the VIP contacts are.
      "UPDATE clients SET email = 'klient' || id || '@x.example';"
      "INSERT INTO mail_snoozes (account_id, msgid, until) SELECT 1, message_id, CASE WHEN rn <= 50 THEN " + now +
      " - 600 ELSE " + now + " + 86400 END FROM (SELECT message_id, row_number() OVER (ORDER BY id) AS rn "
      "FROM messages WHERE folder_id IN (1, 5) AND id % 53 = 0 LIMIT 1000);"
      "INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Faktury', 'faktury', '$f'), "
      "(2, 'Oferty', 'oferty', '$o'), (3, 'Awarie', 'awarie', '$a'), (4, 'Inne', 'inne', '$i'), "
      "(5, 'Pilne', 'pilne', '$p');"
      "INSERT INTO message_categories (message_id, category_id, local) SELECT id, 1 + (id / 10) % 5, (id / 10) % 2 "
      "FROM messages "
      "WHERE id % 10 = 0;"
      "INSERT INTO favorite_groups (id, name) VALUES (1, 'Klienci');"
      "INSERT INTO favorite_folders (group_id, folder_id, position) VALUES (1, 1, 0), (1, 5, 1), (1, 6, 2), "
      "(1, 7, 3), (1, 8, 4);"
      "UPDATE messages SET ticket_id = 1 WHERE id IN (SELECT id FROM messages WHERE ticket_id IS NULL "
      "ORDER BY id LIMIT 100 - (SELECT count(*) FROM messages WHERE ticket_id = 1));"
      "ANALYZE; COMMIT;");
}

store::Store& store() {
  static store::Store s;
  static bool ready = [] {
    const bool fresh = !std::filesystem::exists(profile_path());
    auto c = test::ticket_profile_open(profile_path(), {}, kNow);
    if (!c.ok()) {
      fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    if (fresh) {
      if (Status st = reshape(*c); !st.ok()) {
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

// The generated previews are cut at a byte count, so some end inside a character: write them as
// the answer writer would meet any damaged text, with replacement characters.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

enum class What { BigFolder, Inbox, Group, Vip, Flagged, Category };
struct Case {
  const char* name;
  What what;
  std::int64_t limit;
  const char* query = nullptr;
  bool unread = false;
  bool snoozes = true;
};
const Case kCases[] = {
    {"folder 60k", What::BigFolder, 100},
    {"folder 60k", What::BigFolder, 1000},
    {"folder 60k no snoozes", What::BigFolder, 100, nullptr, false, false},
    {"folder 60k unread", What::BigFolder, 100, nullptr, true},
    {"folder 60k q=faktura", What::BigFolder, 100, "faktura"},
    {"folder 60k q=zeppelin", What::BigFolder, 100, "zeppelin"},
    {"inbox", What::Inbox, 100},
    {"inbox", What::Inbox, 1000},
    {"inbox no snoozes", What::Inbox, 100, nullptr, false, false},
    {"inbox unread", What::Inbox, 100, nullptr, true},
    {"inbox q=faktura", What::Inbox, 100, "faktura"},
    {"group of 5", What::Group, 100},
    {"group of 5", What::Group, 1000},
    {"group of 5 unread", What::Group, 100, nullptr, true},
    {"vip", What::Vip, 100},
    {"vip", What::Vip, 1000},
    {"flagged", What::Flagged, 100},
    {"flagged", What::Flagged, 1000},
    {"category", What::Category, 100},
    {"category", What::Category, 1000},
};

std::optional<search::MailScope> scope_of(What w) {
  switch (w) {
    case What::BigFolder:
      return std::nullopt;
    case What::Inbox:
      return search::MailScope{search::MailBox::Inbox};
    case What::Group:
      return search::MailScope{search::ScopeGroup{1}};
    case What::Vip:
      return search::MailScope{search::MailBox::Vip};
    case What::Flagged:
      return search::MailScope{search::MailBox::Flagged};
    case What::Category:
      return search::MailScope{search::ScopeCategory{2}};
  }
  return std::nullopt;
}

// Active snoozes on or off for one case; they are put back afterwards.
void set_snoozes(bool on) {
  auto g = std::move(store::store_lock(store())).value();
  (void)g.conn().exec(on ? "UPDATE mail_snoozes SET until = notified, notified = NULL WHERE until IS NULL"
                         : "UPDATE mail_snoozes SET notified = until, until = NULL WHERE until IS NOT NULL");
}

void BM_FirstPage(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  state.SetLabel(std::string(c.name) + " limit " + std::to_string(c.limit));
  set_snoozes(c.snoozes);
  search::MailFilter filter;
  filter.unread = c.unread;
  std::vector<double> ms;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = search::messages_list(store(), scope_of(c.what),
                                c.what == What::BigFolder ? std::optional<std::int64_t>(kBigFolder) : std::nullopt,
                                c.query ? std::optional<std::string>(c.query) : std::nullopt, filter, std::nullopt,
                                c.limit);
    if (r.ok()) {
      std::string text = dump(*r);
      benchmark::DoNotOptimize(text);
      rows = r->size();
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
  }
  set_snoozes(true);
  state.counters["rows"] = static_cast<double>(rows);
  report(state, ms);
}

void BM_Page50ByCursor(benchmark::State& state) {
  search::ListCursor cursor;
  {
    auto g = std::move(store::store_lock(store())).value();
    auto row = store::query_one<std::tuple<std::int64_t, std::int64_t>>(
        g.conn(), "SELECT date, id FROM messages WHERE folder_id = ?1 ORDER BY date DESC, id DESC LIMIT 1 OFFSET 4899",
        kBigFolder);
    if (!row.ok()) {
      state.SkipWithError("cursor");
      return;
    }
    cursor = {std::get<0>(*row), std::get<1>(*row)};
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = search::messages_list(store(), std::nullopt, kBigFolder, std::nullopt, std::nullopt, cursor, 100);
    if (r.ok()) {
      std::string text = dump(*r);
      benchmark::DoNotOptimize(text);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
  }
  report(state, ms);
}

void BM_TicketGet100(benchmark::State& state) {
  std::vector<double> ms;
  std::size_t messages = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = api::ticket_get(store(), kBigTicket, false);
    if (r.ok()) {
      std::string text = dump(*r);
      benchmark::DoNotOptimize(text);
      messages = (*r)["messages"].size();
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
  }
  state.counters["messages"] = static_cast<double>(messages);
  report(state, ms);
}

}  // namespace

BENCHMARK(BM_FirstPage)->DenseRange(0, std::size(kCases) - 1)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Page50ByCursor)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_TicketGet100)->Unit(benchmark::kMillisecond)->Iterations(30);
