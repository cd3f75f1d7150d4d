// The ticket report, the dashboard and the digest over a generated profile of 300,000 messages
// and 20,000 tickets (tests/support/ticket_profile), with reply-log rows, upset customers, ticket
// categories and mail categories added: the Store hold of the report for this week, last month
// and 366 days (all accounts and one), the dashboard for 30 and 366 days, one digest pass, and
// the rendering of last month's report as PDF and as CSV. Each benchmark reports p50 and p95 in
// milliseconds. The profile is generated once into the build tree (bench-report-profile.db);
// bench/report.sql holds the same statements for the sqlite3 shell as the comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "reports/csv.h"
#include "reports/dashboard.h"
#include "reports/digest.h"
#include "reports/pdf.h"
#include "reports/report.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "support/ticket_profile.h"
#include "runtime/local_time.h"

namespace {

using namespace torvelle;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1767225600;  // the profile's "now": 2026-01-01 00:00 UTC

runtime::FakeClock g_clock{runtime::Clock::WallTime(std::chrono::seconds(kNow + 10 * 3600))};
runtime::ScopedClock g_scoped{g_clock};

// The report's own data the generated profile lacks, added once.
Status add_report_rows(store::Connection& conn) {
  auto done = TV_TRY(store::query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = 'bench.report'"));
  if (done) return {};
  auto tx = TV_TRY(store::begin_immediate(conn));
  TV_TRY(conn.exec(
      "INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, ended_at, met) "
      "SELECT id, account_id, priority, 1, last_message_at - 7200, last_message_at - (id % 50) * 3600, id % 4 != 0 "
      "FROM tickets;"
      "UPDATE tickets SET mood = 'upset', mood_reason = 'Trzeci raz pisze o tym samym' WHERE id % 23 = 0;"
      "UPDATE tickets SET last_incoming_at = (SELECT max(date) FROM messages m WHERE m.ticket_id = tickets.id "
      " AND m.outgoing = 0);"
      "UPDATE tickets SET category = CASE id % 5 WHEN 0 THEN 'Faktury' WHEN 1 THEN 'Dostawa' ELSE '' END;"
      "INSERT OR IGNORE INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Reklamacje', 'reklamacje', "
      " 'bench1'), (2, 'Oferty', 'oferty', 'bench2');"
      "INSERT OR IGNORE INTO message_categories (message_id, category_id) SELECT id, 1 + id % 2 FROM messages "
      " WHERE id % 7 = 0;"
      "INSERT INTO settings (key, value) VALUES ('bench.report', '1');"));
  TV_TRY(tx.commit());
  return {};
}

store::Connection& profile() {
  static store::Connection conn = [] {
    runtime::local_zone_override("Europe/Warsaw");
    auto c = test::ticket_profile_open(std::filesystem::path(TORVELLE_BINARY_DIR) / "bench-report-profile.db", {},
                                       kNow);
    if (!c.ok()) {
      std::fprintf(stderr, "profile: %s\n", error_debug(c.error()).c_str());
      std::abort();
    }
    if (auto st = add_report_rows(*c); !st.ok()) {
      std::fprintf(stderr, "report rows: %s\n", error_debug(st.error()).c_str());
      std::abort();
    }
    return std::move(c).value();
  }();
  return conn;
}

void percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
}

template <class F>
void timed(benchmark::State& state, F&& f) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  percentiles(state, ms);
}

reports::PeriodInput period_of(int which) {
  switch (which) {
    case 0: return {"thisWeek", {}, {}};
    case 1: return {"lastMonth", {}, {}};
    default: return {"custom", "2025-01-01", "2025-12-31"};
  }
}

void BM_ReportGet(benchmark::State& state) {
  auto& conn = profile();
  const auto period = period_of(static_cast<int>(state.range(0)));
  const std::optional<std::int64_t> account =
      state.range(1) ? std::optional<std::int64_t>(1) : std::optional<std::int64_t>();
  timed(state, [&] {
    auto r = reports::collect_report(conn, period, account, g_clock.unix_seconds());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_ReportGet)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"period", "oneAccount"})->Unit(benchmark::kMillisecond);

void BM_DashboardStats(benchmark::State& state) {
  auto& conn = profile();
  timed(state, [&] {
    auto r = reports::dashboard_stats_compute(conn, static_cast<std::uint64_t>(state.range(0)), g_clock.unix_seconds());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_DashboardStats)->Arg(30)->Arg(366)->ArgName("days")->Unit(benchmark::kMillisecond);

void BM_DigestPass(benchmark::State& state) {
  auto& conn = profile();
  timed(state, [&] {
    (void)conn.exec("DELETE FROM settings WHERE key = 'digest.last'");
    auto r = reports::digest_pass_db(conn, g_clock.unix_seconds());
    if (!r.ok()) state.SkipWithError(error_debug(r.error()).c_str());
    benchmark::DoNotOptimize(r);
  });
}
BENCHMARK(BM_DigestPass)->Unit(benchmark::kMillisecond);

void BM_ExportRender(benchmark::State& state) {
  auto report = reports::collect_report(profile(), period_of(1), std::nullopt, g_clock.unix_seconds());
  if (!report.ok()) {
    state.SkipWithError(error_debug(report.error()).c_str());
    return;
  }
  const bool pdf = state.range(0) == 0;
  timed(state, [&] {
    std::string bytes = pdf ? reports::pdf_report_write(*report) : reports::report_csv_write(*report);
    benchmark::DoNotOptimize(bytes);
  });
}
BENCHMARK(BM_ExportRender)->Arg(0)->Arg(1)->ArgName("csv")->Unit(benchmark::kMicrosecond);

}  // namespace
