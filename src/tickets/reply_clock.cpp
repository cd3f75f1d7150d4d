/*
 * Keeps the reply deadline of tickets: it finds the oldest customer message after the last own
 * reply, measures working time from there and stores the result in the ticket's row. Both
 * recompute functions gather the row, the account's settings and those two message dates, then
 * hand them to clock_store, which logs an ended interval, carries pauses over and writes the new
 * state. reply_deadline_state holds the arithmetic without touching the database, so the stored
 * due date, the logged result and what readers work out from stored_reply_clock agree.
 */
#include "tickets/reply_clock.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/json.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

namespace {

// Which messages of a ticket (m, in its folder f) count as its own replies and which as the
// customer's, in one place for the one-ticket reads and the reads of a page of tickets.
constexpr std::string_view kOwnReply = "(m.outgoing = 1 OR coalesce(f.role, '') = 'sent') AND coalesce(f.role, '') <> 'drafts'";
// The coalesce matters for folders without a role: NULL NOT IN (...) is NULL in SQL, which would
// drop their messages.
constexpr std::string_view kFromCustomer = "m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')";

std::string sql_text(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

// An aggregate without GROUP BY gives one row even when nothing matches, holding NULL, so a ticket
// without own replies yields none and not a missing row.
Result<std::optional<std::int64_t>> last_own_reply(store::Connection& conn, std::int64_t ticket_id) {
  return store::query_one<std::optional<std::int64_t>>(
      conn,
      sql_text({"SELECT max(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 AND ",
                kOwnReply}),
      ticket_id);
}

// The comparison is strict: a customer message dated in the same second as the last own reply
// counts as answered. Without `after`, the earliest customer message of the ticket is taken.
Result<std::optional<std::int64_t>> first_customer_after(store::Connection& conn, std::int64_t ticket_id,
                                                         std::optional<std::int64_t> after) {
  return store::query_one<std::optional<std::int64_t>>(
      conn,
      sql_text({"SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 AND ",
                kFromCustomer, " AND (?2 IS NULL OR m.date > ?2)"}),
      ticket_id, after);
}

// The allowed minutes: a company map that names the priority wins over the account's maps.
std::int64_t allowed_seconds(const Settings& s, const std::optional<std::string>& company_sla, int priority,
                             bool first) {
  // The maps are keyed by the priority's digit as text, so a clamped priority of 2 looks up "2".
  const std::string key(1, static_cast<char>('0' + clamp_priority(priority)));
  std::optional<std::int64_t> minutes;
  if (company_sla) {
    auto company = parse_sla_times(*company_sla);
    if (auto it = company.find(key); it != company.end()) minutes = it->second;
  }
  // A company entry of 0 also counts as found: it switches the deadline off for that priority and
  // does not fall back to the account's map.
  if (!minutes) {
    const auto& map = first ? s.first : s.next;
    if (auto it = map.find(key); it != map.end()) minutes = it->second;
  }
  // Zero seconds means no deadline: clock_store then stores no due date and stored_reply_clock
  // gives no clock.
  if (!minutes || *minutes <= 0) return 0;
  // Some writers store maps unchecked; beyond a year the product with 60 could overflow.
  return std::min(*minutes, kMaxSlaMinutes) * 60;
}

}  // namespace

std::string_view deadline_level_name(DeadlineLevel level) {
  switch (level) {
    case DeadlineLevel::Ok:
      return "ok";
    case DeadlineLevel::Warn:
      return "warn";
    case DeadlineLevel::Over:
      return "over";
    case DeadlineLevel::Paused:
      return "paused";
  }
  return "ok";
}

// Time left is total plus paused minus the working time since start. With total 3600, paused 600
// and 3000 working seconds gone, 1200 are left. The due date moves back by the same paused time,
// counted in working seconds.
DeadlineState reply_deadline_state(const WorkingTime& rule, const ReplyClock& clock, std::int64_t at) {
  std::int64_t paused = clock.paused;
  if (clock.paused_at) {
    const std::int64_t p = *clock.paused_at;
    DeadlineState st;
    // During a pause the time left is measured at the pause's start, so it stands still however
    // late `at` is. A clock already out of time there shows as over, not as paused.
    st.left = paused + clock.total - working_seconds_between(rule, clock.start, p);
    st.level = st.left <= 0 ? DeadlineLevel::Over : DeadlineLevel::Paused;
    // A pause without an end has no due date, since nobody can say when the clock will run again.
    if (!clock.resume_at) return st;
    const std::int64_t pause = working_seconds_between(rule, p, *clock.resume_at);
    // Before the resume time the due date already counts the whole planned pause. From the resume
    // time on, the pause is added to `paused` and the clock is worked out as a running one.
    if (at < *clock.resume_at) {
      st.due = add_working_seconds(rule, clock.start, clock.total + paused + pause);
      return st;
    }
    paused += pause;
  }
  DeadlineState st;
  st.left = paused + clock.total - working_seconds_between(rule, clock.start, at);
  st.due = add_working_seconds(rule, clock.start, clock.total + paused);
  // Warn starts below a quarter of the allowed time: with total 3600, 900 seconds left is still Ok
  // and 899 is Warn. Multiplying avoids the rounding of total / 4.
  st.level = st.left <= 0 ? DeadlineLevel::Over : 4 * st.left < clock.total ? DeadlineLevel::Warn : DeadlineLevel::Ok;
  return st;
}

// A pause still open at the end is closed there, so the time from its start to `end` does not
// count against the reply. Exactly 0 left is met here, though reply_deadline_state calls it over.
bool reply_met_at(const WorkingTime& rule, ReplyClock clock, std::int64_t end) {
  clock.resume_at = clock.paused_at ? std::optional<std::int64_t>(end) : std::nullopt;
  return reply_deadline_state(rule, clock, end).left >= 0;
}

std::optional<ReplyClock> stored_reply_clock(std::string_view status, std::optional<std::int64_t> snoozed_until,
                                             std::optional<std::int64_t> reply_start, std::int64_t reply_total,
                                             std::int64_t reply_paused, std::optional<std::int64_t> reply_paused_at) {
  if (!reply_start || reply_total <= 0) return std::nullopt;
  ReplyClock c;
  c.paused_at = reply_paused_at;
  c.start = *reply_start;
  c.total = reply_total;
  c.paused = reply_paused;
  // Resuming where the pause began makes a pause of no length, so the clock counts as if running,
  // even before a recompute has cleared reply_paused_at. Without a pause, resume_at has no effect.
  if (status != kStatusWaiting) c.resume_at = snoozed_until ? snoozed_until : reply_paused_at;
  return c;
}

// The bound is inclusive, unlike the one in first_customer_after: a reply dated in the same second
// as the interval's start ends it.
Result<std::optional<std::int64_t>> first_reply_since(store::Connection& conn, std::int64_t ticket_id,
                                                      std::int64_t since) {
  return store::query_one<std::optional<std::int64_t>>(
      conn,
      sql_text({"SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 AND ",
                kOwnReply, " AND m.date >= ?2"}),
      ticket_id, since);
}

namespace {

// What the clock of a ticket reads of its row (and its company's map).
struct ClockRow {
  std::int64_t account_id = 0;
  std::string status;
  std::int64_t priority = 0;
  std::optional<std::int64_t> snoozed_until;
  std::optional<std::int64_t> reply_start;
  std::int64_t reply_first = 0;
  std::int64_t reply_paused = 0;
  std::optional<std::int64_t> reply_paused_at;
  std::int64_t reply_total = 0;
  std::optional<std::string> company_sla;
};

// The order is fixed by the offsets in clock_row, and a query using these columns must name
// tickets t and companies c. The join has to be a LEFT JOIN, or tickets without a company would be
// lost.
constexpr std::string_view kClockColumns =
    "t.account_id, t.status, t.priority, t.snoozed_until, t.reply_start, t.reply_first, t.reply_paused, "
    "t.reply_paused_at, t.reply_total, c.sla";

std::optional<std::int64_t> int_or_none(const store::Statement& st, int i) {
  if (st.column_is_null(i)) return std::nullopt;
  return st.column_int64(i);
}

// The row from kClockColumns read from column `at` on.
ClockRow clock_row(const store::Statement& st, int at) {
  ClockRow r;
  r.account_id = st.column_int64(at);
  // Copied into a string because SQLite keeps a column's text only until the statement steps on or
  // is reset.
  r.status = std::string(st.column_text(at + 1));
  r.priority = st.column_int64(at + 2);
  r.snoozed_until = int_or_none(st, at + 3);
  r.reply_start = int_or_none(st, at + 4);
  r.reply_first = st.column_int64(at + 5);
  r.reply_paused = st.column_int64(at + 6);
  r.reply_paused_at = int_or_none(st, at + 7);
  r.reply_total = st.column_int64(at + 8);
  if (!st.column_is_null(at + 9)) r.company_sla = std::string(st.column_text(at + 9));
  return r;
}

// Only a clock that can be owed reads the ticket's messages: with the clock off or the ticket
// closed nothing is owed, whatever they hold.
bool clock_reads_messages(const Settings& settings, const ClockRow& r) {
  return settings.on && r.status != kStatusClosed;
}

// The clock computed from the ticket's row and its messages (the last own reply and the first
// customer message after it, both none when not read), a finished interval logged, and stored.
Status clock_store(store::Connection& conn, std::int64_t ticket_id, const ClockRow& row, const Settings& settings,
                   std::optional<std::int64_t> last_reply, std::optional<std::int64_t> next_customer) {
  // The names bind in the order of ClockRow's fields, so a field added or moved there must be
  // changed here too.
  const auto& [account_id, status, priority, snoozed_until, reply_start, reply_first, reply_paused, reply_paused_at,
               reply_total, company_sla] = row;
  const std::int64_t now = runtime::clock().unix_seconds();
  const WorkingTime rule{settings.hours, settings.work_hours};
  // Something is owed only while a customer message stands unanswered on a ticket that is not
  // closed.
  const bool owed = settings.on && status != kStatusClosed && next_customer.has_value();

  std::int64_t start = 0;
  bool first = false;
  std::int64_t paused = 0;
  std::optional<std::int64_t> paused_at;
  bool fresh = true;

  if (reply_start) {
    // The same start means the same interval goes on, so its pauses and its first-reply mark are
    // kept. Another date, or nothing owed, means the stored interval is over.
    if (owed && *next_customer == *reply_start) {
      start = *reply_start;
      paused = reply_paused;
      paused_at = reply_paused_at;
      first = reply_first != 0;
      // An interval stored without allowed time has no deadline to judge and is not logged.
      fresh = false;
    } else if (settings.on && reply_total >= 1) {
      // What ended the interval is read only when the interval is logged.
      auto end_at = TV_TRY(first_reply_since(conn, ticket_id, *reply_start));
      // Closing a ticket without a reply ends the interval now. If there is neither a reply nor a
      // closing, for example because the customer message was moved to junk, nothing is logged.
      if (!end_at && status == kStatusClosed) end_at = now;
      if (end_at) {
        auto stored =
            stored_reply_clock(status, snoozed_until, reply_start, reply_total, reply_paused, reply_paused_at);
        std::optional<std::int64_t> due_at;
        bool met = true;
        if (stored) {
          ReplyClock at_end = *stored;
          // As in reply_met_at, an open pause runs up to the end, so the logged due date includes
          // it and agrees with `met`.
          at_end.resume_at = at_end.paused_at ? end_at : std::nullopt;
          due_at = reply_deadline_state(rule, at_end, *end_at).due;
          met = reply_met_at(rule, *stored, *end_at);
        }
        TV_TRY(store::execute(conn,
                              "INSERT INTO reply_log (ticket_id, account_id, priority, first, started_at, due_at, "
                              "ended_at, met) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                              ticket_id, account_id, priority, reply_first != 0 ? 1 : 0, *reply_start, due_at, *end_at,
                              met ? 1 : 0));
      }
    }
  }

  // IS NOT compares NULLs as values, which the check for an unchanged row needs. reply_warned goes
  // back to 0 only when an interval was stored before.
  if (!owed) {
    // A clock that already stands so is left unwritten: most recomputes of a large merge find
    // nothing to change, and each write of the row moves its indexes.
    TV_TRY(store::execute(conn,
                          "UPDATE tickets SET reply_start = NULL, reply_first = 0, reply_paused = 0, "
                          "reply_paused_at = NULL, reply_total = 0, reply_due = NULL, "
                          "reply_warned = CASE WHEN ?2 THEN 0 ELSE reply_warned END WHERE id = ?1 AND "
                          "(reply_start IS NOT NULL OR reply_first IS NOT 0 OR reply_paused IS NOT 0 OR "
                          "reply_paused_at IS NOT NULL OR reply_total IS NOT 0 OR reply_due IS NOT NULL OR "
                          "(?2 AND reply_warned IS NOT 0))",
                          ticket_id, reply_start.has_value() ? 1 : 0));
    return {};
  }
  // A new interval starts at the date of the customer's message, not at the time of this run, so
  // mail that was fetched late has already used some of its time. It counts as first while the
  // ticket holds no own reply, which selects the first-reply map. `fresh` also resets reply_warned
  // below.
  if (fresh) {
    start = *next_customer;
    first = !last_reply.has_value();
  }

  std::optional<std::int64_t> resume_at;
  if (status == kStatusWaiting) {
    // An existing pause start is kept, or each recompute would move it and lose the pause so far.
    // The max covers a message dated in the future: a pause must not begin before its clock.
    if (!paused_at) paused_at = std::max(start, now);
  } else if (snoozed_until && now < *snoozed_until) {
    if (!paused_at) paused_at = std::max(start, now);
    // Only a snooze gives the pause an end; a waiting ticket stays paused until its status
    // changes.
    resume_at = snoozed_until;
  } else if (paused_at) {
    std::int64_t end = now;
    // A snooze that ran out ends the pause at its own time, not at the time of this run. Paused at
    // 1000, snoozed until 4000 and recomputed at 9000, only the working time from 1000 to 4000 is
    // added. A snooze that ended before the pause began is ignored.
    if (snoozed_until && *snoozed_until<now&& * snoozed_until> * paused_at) end = *snoozed_until;
    paused += working_seconds_between(rule, *paused_at, end);
    paused_at.reset();
  }

  // Worked out anew each time, so a changed priority, company map or setting also applies to an
  // interval already running.
  const std::int64_t total = allowed_seconds(settings, company_sla, static_cast<int>(priority), first);
  std::optional<std::int64_t> due;
  if (total > 0) due = reply_deadline_state(rule, ReplyClock{paused_at, resume_at, start, total, paused}, now).due;

  // As above: a clock that already stands so is left unwritten.
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET reply_start = ?2, reply_first = ?3, reply_paused = ?4, "
                        "reply_paused_at = ?5, reply_total = ?6, reply_due = ?7, "
                        "reply_warned = CASE WHEN ?8 THEN 0 ELSE reply_warned END WHERE id = ?1 AND "
                        "(reply_start IS NOT ?2 OR reply_first IS NOT ?3 OR reply_paused IS NOT ?4 OR "
                        "reply_paused_at IS NOT ?5 OR reply_total IS NOT ?6 OR reply_due IS NOT ?7 OR "
                        "(?8 AND reply_warned IS NOT 0))",
                        ticket_id, start, first ? 1 : 0, paused, paused_at, total, due, fresh ? 1 : 0));
  return {};
}

}  // namespace

Status recompute_reply_clock(store::Connection& conn, std::int64_t ticket_id) {
  ClockRow row;
  {
    // The inner block ends the statement before the ticket's row is written.
    auto st = TV_TRY(conn.prepare_cached("SELECT " + std::string(kClockColumns) +
                                         " FROM tickets t LEFT JOIN companies c ON c.id = t.company_id WHERE t.id = ?1"));
    st.bind(1, ticket_id);
    if (!TV_TRY(st.step())) return {};
    row = clock_row(st, 0);
  }
  const Settings settings = TV_TRY(sla_settings_load(conn, row.account_id));
  std::optional<std::int64_t> last_reply, next_customer;
  if (clock_reads_messages(settings, row)) {
    last_reply = TV_TRY(last_own_reply(conn, ticket_id));
    next_customer = TV_TRY(first_customer_after(conn, ticket_id, last_reply));
  }
  return clock_store(conn, ticket_id, row, settings, last_reply, next_customer);
}

// The ids must be distinct because all rows are read before the first write: a repeated id would
// go through clock_store twice with the same old row and could log its finished interval twice.
Status recompute_reply_clocks(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids) {
  if (ticket_ids.empty()) return {};
  std::map<std::int64_t, ClockRow> rows;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT t.id, " + std::string(kClockColumns) +
                                         " FROM tickets t LEFT JOIN companies c ON c.id = t.company_id WHERE t.id IN "
                                         "(SELECT value FROM json_each(?1))"));
    // The ids travel as one JSON array in one parameter, so the SQL text, and with it the cached
    // statement, is the same for any number of tickets.
    st.bind(1, json_compact(Json(ticket_ids)));
    while (TV_TRY(st.step())) rows.emplace(st.column_int64(0), clock_row(st, 1));
  }
  // Settings are loaded once per account, as the tickets of a page often share one.
  std::map<std::int64_t, Settings> settings;
  std::vector<std::int64_t> asked;
  for (auto id : ticket_ids) {
    auto row = rows.find(id);
    if (row == rows.end()) continue;
    auto s = settings.find(row->second.account_id);
    if (s == settings.end()) {
      s = settings.emplace(row->second.account_id, TV_TRY(sla_settings_load(conn, row->second.account_id))).first;
    }
    if (clock_reads_messages(s->second, row->second)) asked.push_back(id);
  }
  // The messages' two reads for all the tickets that need them, each as the one-ticket read.
  std::map<std::int64_t, std::int64_t> last_reply, next_customer;
  if (!asked.empty()) {
    {
      auto st = TV_TRY(conn.prepare_cached(
          sql_text({"SELECT m.ticket_id, max(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE "
                    "m.ticket_id IN (SELECT value FROM json_each(?1)) AND ",
                    kOwnReply, " GROUP BY m.ticket_id"})));
      st.bind(1, json_compact(Json(asked)));
      // Grouping gives no row for a ticket without own replies; its absence from the map stands
      // for none.
      while (TV_TRY(st.step())) {
        if (!st.column_is_null(1)) last_reply.emplace(st.column_int64(0), st.column_int64(1));
      }
    }
    Json after = Json::array();
    for (auto id : asked) {
      auto it = last_reply.find(id);
      // Each pair holds a ticket and its last own reply, such as [[7,1000],[9,null]]: ticket 7
      // looks for customer mail after 1000, ticket 9 takes its earliest.
      after.push_back(Json::array({id, it != last_reply.end() ? Json(it->second) : Json(nullptr)}));
    }
    auto st = TV_TRY(conn.prepare_cached(
        sql_text({"WITH j (id, after) AS MATERIALIZED (SELECT value ->> 0, value ->> 1 FROM json_each(?1)) SELECT j.id, "
                  "(SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = j.id AND ",
                  kFromCustomer, " AND (j.after IS NULL OR m.date > j.after)) FROM j"})));
    st.bind(1, json_compact(after));
    while (TV_TRY(st.step())) {
      // This query gives a row for each asked ticket, with NULL where no customer message is left
      // unanswered.
      if (!st.column_is_null(1)) next_customer.emplace(st.column_int64(0), st.column_int64(1));
    }
  }
  auto found = [](const std::map<std::int64_t, std::int64_t>& m, std::int64_t id) {
    auto it = m.find(id);
    return it != m.end() ? std::optional<std::int64_t>(it->second) : std::nullopt;
  };
  // clock_store writes tickets and reply_log but no messages, so the dates read above still hold
  // for later tickets. settings.at finds its entry because the first loop loaded the account of
  // each existing ticket.
  for (auto id : ticket_ids) {
    auto row = rows.find(id);
    if (row == rows.end()) continue;
    TV_TRY(clock_store(conn, id, row->second, settings.at(row->second.account_id), found(last_reply, id),
                       found(next_customer, id)));
  }
  return {};
}

}  // namespace torvelle::tickets
