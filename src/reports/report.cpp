/*
 * Reads the tickets of a period from the database and assembles them into one report record, then
 * renders it as JSON. collect_report resolves the period, loads the working hours of the accounts
 * in scope and runs period_figures once for the current range and once for the previous one. The
 * rows behind the current figures are kept and reused for the daily series, topics and clients, so
 * these agree with the totals. Time limits in the queries are half-open, from the start of the
 * first day to the start of the day after the last. A failing step ends the whole report with its
 * error.
 */
#include "reports/report.h"

#include <algorithm>
#include <numeric>

#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "reports/series.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"

namespace torvelle::reports {

namespace {

// The first incoming message of ticket `t`: incoming mail outside the sent, drafts, trash and
// junk folders (a folder without a role counts).
#define TV_FIRST_IN(t)                                                                    \
  "(SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id "            \
  "WHERE m.ticket_id = " t ".id AND m.outgoing = 0 "                                      \
  "AND (f.role IS NULL OR f.role NOT IN ('sent', 'drafts', 'trash', 'junk')))"

// Tickets active since the range began (through tickets_last_message, so first_in is computed
// only for them) whose first incoming message lies in [?1, ?2), with their first reply: the
// earliest outgoing or Sent message not earlier than first_in and not in Drafts.
constexpr const char* kNewTicketsSql =
    "WITH active AS MATERIALIZED ("
    " SELECT t.id, t.account_id, t.category, t.subject, t.company_id, t.client_id, " TV_FIRST_IN("t") " AS first_in"
    " FROM tickets t INDEXED BY tickets_last_message"
    " WHERE t.last_message_at >= ?1 AND (?3 IS NULL OR t.account_id = ?3))"
    " SELECT a.id, a.account_id, a.first_in,"
    " (SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id"
    "  WHERE m.ticket_id = a.id AND m.date >= a.first_in AND (m.outgoing = 1 OR f.role IS 'sent')"
    "  AND f.role IS NOT 'drafts') AS first_reply,"
    " coalesce(a.category, ''), a.subject, a.company_id, a.client_id,"
    " coalesce(co.name, nullif(cl.name, ''), cl.email)"
    " FROM active a LEFT JOIN companies co ON co.id = a.company_id LEFT JOIN clients cl ON cl.id = a.client_id"
    " WHERE a.first_in >= ?1 AND a.first_in < ?2";

// The first incoming date is null for a ticket without such a message; the row is still returned,
// so the ticket counts as closed.
constexpr const char* kClosedSql =
    "SELECT t.id, t.account_id, t.closed_at, " TV_FIRST_IN("t") " FROM tickets t"
    " WHERE t.closed_at >= ?1 AND t.closed_at < ?2 AND (?3 IS NULL OR t.account_id = ?3)";

// sum() over no rows is null in SQL, and coalesce makes it the 0 that the integer read expects.
constexpr const char* kReplyLogSql =
    "SELECT count(*), coalesce(sum(met), 0) FROM reply_log"
    " WHERE ended_at >= ?1 AND ended_at < ?2 AND (?3 IS NULL OR account_id = ?3)";

// Deadlines that passed without the ticket being closed. The upper limit is the earlier of the
// range end (?2) and the current instant (?3), so a reply due at 15:00 is not missed at noon
// although today is in the range.
constexpr const char* kMissedSql =
    "SELECT count(*) FROM tickets WHERE reply_due >= ?1 AND reply_due < min(?2, ?3) AND status != 'closed'"
    " AND (?4 IS NULL OR account_id = ?4)";

// Has the same conditions as kUpsetSql but no limit, so the total stays right when the list is
// cut. INDEXED BY makes SQLite refuse the statement if the index cannot be used, so dropping or
// renaming tickets_upset breaks the report.
constexpr const char* kUpsetTotalSql =
    "SELECT count(*) FROM tickets INDEXED BY tickets_upset WHERE mood = 'upset' AND last_incoming_at >= ?1"
    " AND last_incoming_at < ?2 AND (?3 IS NULL OR account_id = ?3)";

// The id settles ties between equal times, which keeps the order and the cut at the limit stable.
// The name falls back from company to client name to email, and to empty text when neither join
// finds a row.
constexpr const char* kUpsetSql =
    "SELECT t.id, t.subject, coalesce(co.name, nullif(cl.name, ''), cl.email, ''),"
    " coalesce(t.mood_reason, ''), t.last_incoming_at"
    " FROM tickets t INDEXED BY tickets_upset"
    " LEFT JOIN companies co ON co.id = t.company_id LEFT JOIN clients cl ON cl.id = t.client_id"
    " WHERE t.mood = 'upset' AND t.last_incoming_at >= ?1 AND t.last_incoming_at < ?2"
    " AND (?3 IS NULL OR t.account_id = ?3)"
    " ORDER BY t.last_incoming_at DESC, t.id DESC LIMIT ?4";

constexpr std::int64_t kUpsetListed = 20;

// Whole seconds, truncated: 10 and 11 give 10. The early return avoids dividing by zero, and the
// 64-bit start value makes the sum 64-bit too.
std::optional<std::int64_t> average(const std::vector<std::int64_t>& v) {
  if (v.empty()) return std::nullopt;
  const std::int64_t sum = std::accumulate(v.begin(), v.end(), std::int64_t{0});
  return sum / static_cast<std::int64_t>(v.size());
}

// The company wins, so several clients of one company are counted together. The prefixes keep
// company 5 and client 5 apart. At least one id must be set, because the client is read unchecked
// when there is no company.
std::string client_key(const std::optional<std::int64_t>& company, const std::optional<std::int64_t>& client) {
  if (company) return "co:" + std::to_string(*company);
  return "c:" + std::to_string(*client);
}

}  // namespace

// Takes its list by value because it sorts it; callers that are done with theirs move it in. 5, 1,
// 9 give 5, and 10, 13 give 11.
std::optional<std::int64_t> median_seconds(std::vector<std::int64_t> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::int64_t account_work_seconds(const HoursMap& hours, std::int64_t account_id, std::int64_t start,
                                  std::int64_t end) {
  static const tickets::WorkingTime kFallback{tickets::Hours{}, false};
  auto it = hours.find(account_id);
  return tickets::working_seconds_between(it == hours.end() ? kFallback : it->second, start, end);
}

// Fills the counts and times of one range, and also returns the rows they came from. Without an
// `account_id` the rows come from several accounts, so each time is measured with the hours of the
// row's own account.
Result<FiguresResult> period_figures(store::Connection& conn, DateRange range, std::optional<std::int64_t> account_id,
                                     const HoursMap& hours, std::int64_t now) {
  FiguresResult out;
  PeriodFigures& f = out.figures;
  f.from = day_text(range.first);
  f.to = day_text(range.last);
  const std::int64_t start = day_start(range.first);
  // The start of the following day rather than start plus 24 hours per day, so days of 23 or 25
  // hours are covered exactly.
  const std::int64_t end = day_start(range.last + 1);

  {
    auto stmt = TV_TRY(conn.prepare_cached(kNewTicketsSql));
    stmt.bind(1, start).bind(2, end).bind(3, account_id);
    std::vector<std::int64_t> responses;
    while (TV_TRY(stmt.step())) {
      NewTicketRow row;
      row.ticket_id = stmt.column_int64(0);
      row.account_id = stmt.column_int64(1);
      row.first_in = stmt.column_int64(2);
      // Null means no reply yet: the ticket counts as new but not as answered, and it stays out of
      // the averages. The query sets no upper limit on the reply date, so a reply sent after the
      // range still counts, and the figures of a past period can change later.
      if (!stmt.column_is_null(3)) {
        responses.push_back(account_work_seconds(hours, row.account_id, row.first_in, stmt.column_int64(3)));
      }
      row.category = std::string(unicode::trim(stmt.column_text(4)));
      row.subject = std::string(stmt.column_text(5));
      const auto company = TV_TRY(stmt.get<std::optional<std::int64_t>>(6));
      const auto client = TV_TRY(stmt.get<std::optional<std::int64_t>>(7));
      // Without both a name and an id the key stays unset, and collect_report leaves the row out
      // of the client ranking.
      if (!stmt.column_is_null(8) && (company || client)) {
        row.client_key = client_key(company, client);
        row.client_name = std::string(stmt.column_text(8));
      }
      out.new_rows.push_back(std::move(row));
    }
    f.new_tickets = static_cast<std::int64_t>(out.new_rows.size());
    f.answered = static_cast<std::int64_t>(responses.size());
    // The average must come first, because the next line moves the list away.
    f.first_response_avg = average(responses);
    f.first_response_median = median_seconds(std::move(responses));
  }

  {
    auto stmt = TV_TRY(conn.prepare_cached(kClosedSql));
    stmt.bind(1, start).bind(2, end).bind(3, account_id);
    std::vector<std::int64_t> times;
    while (TV_TRY(stmt.step())) {
      const std::int64_t closed_at = stmt.column_int64(2);
      out.closed_at.push_back(closed_at);
      // A ticket with no incoming message, or whose first one is later than its closing, has no
      // meaningful duration. It adds to `closed` but not to the closing times.
      if (!stmt.column_is_null(3) && stmt.column_int64(3) <= closed_at) {
        times.push_back(account_work_seconds(hours, stmt.column_int64(1), stmt.column_int64(3), closed_at));
      }
    }
    f.closed = static_cast<std::int64_t>(out.closed_at.size());
    f.close_avg = average(times);
    f.close_median = median_seconds(std::move(times));
  }

  // The extra parentheses keep the commas of the template arguments from splitting the macro
  // argument.
  const auto [logged, met] =
      TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(conn, kReplyLogSql, start, end, account_id)));
  const auto missed = TV_TRY(store::query_one<std::int64_t>(conn, kMissedSql, start, end, now, account_id));
  // Missed deadlines are added to the logged replies so that they lower the ratio: 18 logged with
  // 17 met, plus 2 missed, gives 17 of 20.
  f.reply_measured = logged + missed;
  f.reply_on_time = met;
  return out;
}

// `now` is passed in once and used for today's date, the missed deadlines and the generation time,
// so they agree with each other. The period is resolved before the first query, so a bad request
// fails without touching the database.
Result<Report> collect_report(store::Connection& conn, const PeriodInput& period,
                              std::optional<std::int64_t> account_id, std::int64_t now) {
  const std::int64_t today = runtime::local_day_of(now);
  const ResolvedPeriod ranges = TV_TRY(resolve_period(period, today));

  Report r;
  r.kind = period.kind;
  r.account_id = account_id;
  r.generated_at = now;
  if (account_id) {
    auto name = TV_TRY(store::query_optional<std::string>(
        conn, "SELECT coalesce(nullif(name, ''), email) FROM accounts WHERE id = ?1", *account_id));
    // An unknown id is an error, as otherwise it would yield a report full of zeros.
    if (!name) return AppError::msg(i18n::tr("nie ma takiego konta", "no such account"));
    r.account_name = std::move(*name);
  }
  HoursMap hours;
  // A null parameter selects all accounts, so one statement serves both the single-account and the
  // overall report.
  const auto ids = TV_TRY(store::query_all<std::int64_t>(conn, "SELECT id FROM accounts WHERE ?1 IS NULL OR id = ?1",
                                                         account_id));
  for (std::int64_t id : ids) {
    const tickets::Settings s = TV_TRY(tickets::sla_settings_load(conn, id));
    hours[id] = tickets::WorkingTime{s.hours, s.work_hours};
    // One account that counts working hours is enough to set the flag for the whole report.
    if (s.work_hours) r.work_hours = true;
  }

  // The hours must be loaded before this point: an account missing from the map would silently be
  // measured with the fallback.
  FiguresResult current = TV_TRY(period_figures(conn, ranges.current, account_id, hours, now));
  FiguresResult previous = TV_TRY(period_figures(conn, ranges.previous, account_id, hours, now));
  r.current = std::move(current.figures);
  r.previous = std::move(previous.figures);

  const DaySeries series(ranges.current.first, ranges.current.last);
  // One slot per day, starting at zero, so days without tickets still appear in the series.
  std::vector<std::int64_t> new_counts(series.size(), 0);
  std::vector<std::int64_t> closed_counts(series.size(), 0);
  // index_of gives a valid slot for any instant, so no row is dropped and the daily counts add up
  // to the totals in the figures.
  for (const auto& row : current.new_rows) ++new_counts[series.index_of(row.first_in)];
  for (std::int64_t t : current.closed_at) ++closed_counts[series.index_of(t)];
  for (std::size_t i = 0; i < series.size(); ++i) {
    r.days.push_back({day_text(series.day(i)), new_counts[i], closed_counts[i]});
  }

  std::vector<TopicTicket> topic_rows;
  topic_rows.reserve(current.new_rows.size());
  for (const auto& row : current.new_rows) topic_rows.push_back({row.ticket_id, row.category, row.subject});
  Topics topics = TV_TRY(report_topics(conn, topic_rows));
  r.topics = std::move(topics.list);
  r.topics_source = std::move(topics.source);

  CountMap clients;
  for (const auto& row : current.new_rows) {
    if (!row.client_key) continue;
    // The first row with a key sets the displayed name; later rows with that key add to its count.
    auto [it, fresh] = clients.try_emplace(*row.client_key, NamedCount{row.client_name, 0});
    ++it->second.count;
  }
  r.clients = top_counts(clients);

  // The same limits as period_figures uses for the current range.
  const std::int64_t start = day_start(ranges.current.first);
  const std::int64_t end = day_start(ranges.current.last + 1);
  r.upset_total = TV_TRY(store::query_one<std::int64_t>(conn, kUpsetTotalSql, start, end, account_id));
  auto stmt = TV_TRY(conn.prepare_cached(kUpsetSql));
  stmt.bind_all(start, end, account_id, kUpsetListed);
  while (TV_TRY(stmt.step())) {
    r.upset.push_back({stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2)),
                       std::string(stmt.column_text(3)), stmt.column_int64(4)});
  }
  return r;
}

namespace {

// Null keeps "nothing to measure" distinct from a real time of 0 seconds.
Json optional_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json named_counts_json(const std::vector<NamedCount>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(Json{{"name", e.name}, {"count", e.count}});
  return out;
}

}  // namespace

Json to_json(const PeriodFigures& f) {
  Json o = Json::object();
  o["from"] = f.from;
  o["to"] = f.to;
  o["newTickets"] = f.new_tickets;
  o["closed"] = f.closed;
  o["answered"] = f.answered;
  o["firstResponseAvg"] = optional_json(f.first_response_avg);
  o["firstResponseMedian"] = optional_json(f.first_response_median);
  o["closeAvg"] = optional_json(f.close_avg);
  o["closeMedian"] = optional_json(f.close_median);
  o["replyMeasured"] = f.reply_measured;
  o["replyOnTime"] = f.reply_on_time;
  return o;
}

// Lists start as explicit arrays because a default Json value is null; an empty list is thus
// written as []. `upsetTotal` can exceed the length of `upset`, which holds at most kUpsetListed
// entries.
Json to_json(const Report& r) {
  Json o = Json::object();
  o["kind"] = r.kind;
  o["current"] = to_json(r.current);
  o["previous"] = to_json(r.previous);
  o["workHours"] = r.work_hours;
  Json days = Json::array();
  for (const auto& d : r.days) days.push_back(Json{{"day", d.day}, {"newTickets", d.new_tickets}, {"closed", d.closed}});
  o["days"] = std::move(days);
  o["topics"] = named_counts_json(r.topics);
  o["topicsSource"] = r.topics_source;
  o["clients"] = named_counts_json(r.clients);
  Json upset = Json::array();
  for (const auto& u : r.upset) {
    upset.push_back(Json{{"ticketId", u.ticket_id},
                         {"subject", u.subject},
                         {"client", u.client},
                         {"reason", u.reason},
                         {"lastIncomingAt", u.last_incoming_at}});
  }
  o["upset"] = std::move(upset);
  o["upsetTotal"] = r.upset_total;
  o["accountId"] = optional_json(r.account_id);
  o["accountName"] = r.account_name ? Json(*r.account_name) : Json(nullptr);
  o["generatedAt"] = r.generated_at;
  return o;
}

}  // namespace torvelle::reports
