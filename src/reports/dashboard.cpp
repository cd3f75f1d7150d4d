/*
 * Computes the dashboard figures from the ticket, message and reply log tables. dashboard_stats
 * takes the Store lock and passes its connection and the current time to dashboard_stats_compute,
 * which turns the day count into one half-open time range and uses it for all its queries. One
 * pass over first messages and first replies fills both the daily counts and the response times;
 * the deadline figures come from two further counts.
 */
#include "reports/dashboard.h"

#include <algorithm>
#include <numeric>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "reports/period.h"
#include "reports/report.h"
#include "reports/series.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace torvelle::reports {

namespace {

// Every ticket whose first incoming message lies in [?1, ?2), with its first reply. Only tickets
// with mail since ?1 can qualify, so the index on last_message_at narrows the pass first.
constexpr const char* kFirstResponsesSql =
    "WITH active AS MATERIALIZED ("
    " SELECT t.id,"
    " (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id"
    "  WHERE m.ticket_id = t.id AND m.outgoing = 0"
    "  AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk'))) AS first_in"
    " FROM tickets t INDEXED BY tickets_last_message WHERE t.last_message_at >= ?1)"
    " SELECT a.first_in,"
    " (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id"
    "  WHERE m.ticket_id = a.id AND m.date >= a.first_in AND (m.outgoing = 1 OR f.role IS 'sent')"
    "  AND f.role IS NOT 'drafts')"
    " FROM active a WHERE a.first_in >= ?1 AND a.first_in < ?2";

}  // namespace

Json to_json(const DashboardStats& s) {
  Json days = Json::array();
  for (const auto& d : s.days) days.push_back(Json{{"day", d.day}, {"count", d.count}});
  Json o = Json::object();
  o["days"] = std::move(days);
  o["total"] = s.total;
  o["answered"] = s.answered;
  o["avgFirstResponse"] = s.avg_first_response ? Json(*s.avg_first_response) : Json(nullptr);
  o["medianFirstResponse"] = s.median_first_response ? Json(*s.median_first_response) : Json(nullptr);
  o["replyMeasured"] = s.reply_measured;
  o["replyOnTime"] = s.reply_on_time;
  return o;
}

// A ticket without a reply deadline is not counted, since a comparison with NULL is not true. A
// deadline equal to now is not yet missed.
Result<std::int64_t> missed_reply_deadlines_count(store::Connection& conn, std::int64_t from, std::int64_t to,
                                                  std::int64_t now) {
  return store::query_one<std::int64_t>(
      conn,
      "SELECT count(*) FROM tickets WHERE status != 'closed' AND reply_due >= ?1 AND reply_due < ?2"
      " AND reply_due < ?3",
      from, to, now);
}

Result<DashboardStats> dashboard_stats_compute(store::Connection& conn, std::uint64_t days, std::int64_t now) {
  // Must come before the range is built: with 0 days the unsigned days - 1 below would wrap
  // around.
  if (days < 1 || days > 366) {
    return AppError::msg(i18n::tr("okres statystyk musi mieć od 1 do 366 dni",
                                  "the statistics period must be 1 to 366 days"));
  }
  const std::int64_t today = runtime::local_day_of(now);
  // Both ends are included: 7 days run from today - 6 to today, and 1 day is today alone.
  const DaySeries series(today - static_cast<std::int64_t>(days - 1), today);
  const std::int64_t start = series.start(0);
  const std::int64_t end = day_start(today + 1);

  DashboardStats s;
  std::vector<std::int64_t> counts(series.size(), 0);
  std::vector<std::int64_t> times;
  {
    auto stmt = TV_TRY(conn.prepare_cached(kFirstResponsesSql));
    stmt.bind(1, start).bind(2, end);
    while (TV_TRY(stmt.step())) {
      const std::int64_t first_in = stmt.column_int64(0);
      // The query admits only first messages within [start, end), which keeps the index inside
      // counts. A ticket without a reply is counted here but adds no response time.
      ++counts[series.index_of(first_in)];
      if (!stmt.column_is_null(1)) times.push_back(stmt.column_int64(1) - first_in);
    }
  }
  std::sort(times.begin(), times.end());
  s.answered = static_cast<std::int64_t>(times.size());
  if (!times.empty()) {
    // The emptiness test prevents a division by zero and leaves both figures absent when nothing
    // was answered. The average drops fractions of a second.
    s.avg_first_response = std::accumulate(times.begin(), times.end(), std::int64_t{0}) / s.answered;
    s.median_first_response = median_seconds(std::move(times));
  }

  // The sum over no rows is NULL, hence the coalesce. The extra parentheses keep the commas of the
  // template arguments from splitting the macro's argument.
  const auto [logged, met] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(
      conn, "SELECT count(*), coalesce(sum(met), 0) FROM reply_log WHERE ended_at >= ?1 AND ended_at < ?2", start,
      end)));
  const std::int64_t missed = TV_TRY(missed_reply_deadlines_count(conn, start, end, now));
  // Deadlines that passed without a reply count as measured but not as on time: 8 logged with 7
  // met, plus 2 missed, gives 7 of 10.
  s.reply_measured = logged + missed;
  s.reply_on_time = met;

  for (std::size_t i = 0; i < series.size(); ++i) {
    s.days.push_back({day_text(series.day(i)), counts[i]});
    s.total += counts[i];
  }
  return s;
}

Result<DashboardStats> dashboard_stats(store::Store& store, std::uint64_t days) {
  auto g = TV_TRY(store::store_lock(store));
  // The clock is read after the lock is obtained, so time spent waiting for it cannot leave the
  // range on an earlier day.
  return dashboard_stats_compute(g.conn(), days, runtime::clock().unix_seconds());
}

}  // namespace torvelle::reports
