/*
 * Gathers a company's figures with one query per topic, fills a CompanyOverview, and turns that
 * into JSON in a separate step that needs no database. The caller passes the current time once, so
 * the time windows all count back from the same moment. An error in a figure's query ends the
 * whole call, while the recent messages are read last and may be missing.
 */
#include "clients/company_view/company_stats.h"

#include <nlohmann/json.hpp>

#include "clients/companies.h"
#include "inspection/mood/mood.h"

namespace torvelle::clients {

namespace {

// An absent number becomes null, so the key stays in the answer.
Json opt(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<CompanyOverview> company_stats(store::Connection& conn, std::int64_t id, std::int64_t now) {
  TV_TRY(company_exists_check(conn, id));
  CompanyOverview o;
  CompanyStats& s = o.stats;
  {
    using Row = std::tuple<std::int64_t, std::int64_t>;
    // A comparison gives 0 or 1 in SQLite, so summing it counts rows. A sum over no tickets is
    // NULL, which coalesce turns into 0. A closed ticket without closed_at is dated by updated_at.
    const auto [open, closed] = TV_TRY(store::query_one<Row>(
        conn,
        "SELECT coalesce(sum(status != 'closed'), 0), coalesce(sum(status = 'closed' AND coalesce(closed_at, "
        "updated_at) >= ?2), 0) FROM tickets WHERE company_id = ?1",
        id, now - kRecentWindow));
    s.open = open;
    s.closed_recent = closed;
  }
  {
    // Per ticket: its first customer message in the window, then our first reply at or after it.
    using Row = std::tuple<std::int64_t, std::optional<std::int64_t>>;
    // The inner query takes the earliest customer message of the ticket's whole life, and only
    // then is the window applied: a ticket first written to 100 days ago is left out even if the
    // customer wrote again yesterday. Tickets without a customer message drop out because NULL
    // fails the comparison, and unanswered ones through "reply IS NOT NULL", so they don't affect
    // the mean.
    const auto [answered, sum] = TV_TRY(store::query_one<Row>(
        conn,
        "SELECT count(*), sum(reply - first_in) FROM (SELECT x.first_in, (SELECT min(m.date) FROM messages m "
        "JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = x.id AND (m.outgoing = 1 OR coalesce(f.role, '') "
        "= 'sent') AND coalesce(f.role, '') != 'drafts' AND m.date >= x.first_in) AS reply FROM (SELECT t.id, "
        "(SELECT min(m.date) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id AND "
        "m.outgoing = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash', 'junk')) AS first_in FROM "
        "tickets t WHERE t.company_id = ?1) x WHERE x.first_in >= ?2) WHERE reply IS NOT NULL",
        id, now - kResponseWindow));
    s.answered = answered;
    // Integer division drops the fraction: replies after 100 and 205 seconds give 305 / 2 = 152.
    // With nothing answered the mean stays absent instead of reading as an instant reply.
    if (answered > 0 && sum) s.avg_first_response = *sum / answered;
  }
  {
    // Counts tickets, not messages, and dates each by its last incoming message. A mood word that
    // parses to none of the three below is counted nowhere.
    auto st = TV_TRY(conn.prepare(
        "SELECT mood, count(*) FROM tickets WHERE company_id = ?1 AND mood != '' AND last_incoming_at >= ?2 GROUP BY mood"));
    st.bind(1, id).bind(2, now - kRecentWindow);
    while (TV_TRY(st.step())) {
      const auto word = TV_TRY(st.get<std::string>(0));
      const auto n = TV_TRY(st.get<std::int64_t>(1));
      const auto m = mood::mood_parse(word);
      if (m == mood::Mood::Calm) s.mood.calm += n;
      if (m == mood::Mood::Worried) s.mood.worried += n;
      if (m == mood::Mood::Upset) s.mood.upset += n;
    }
  }
  {
    using Row = std::tuple<std::string, std::string, std::int64_t>;
    // No time window applies here, so a last mood can be present while all three counters are 0.
    // The higher id decides between equal times.
    auto last = TV_TRY(store::query_optional<Row>(
        conn,
        "SELECT mood, mood_reason, id FROM tickets WHERE company_id = ?1 AND mood != '' AND last_incoming_at IS NOT "
        "NULL ORDER BY last_incoming_at DESC, id DESC LIMIT 1",
        id));
    if (last) {
      s.last_mood = std::get<0>(*last);
      s.last_mood_reason = std::get<1>(*last);
      s.last_mood_ticket = std::get<2>(*last);
    }
  }
  // A company without a domain, contact or ticket has nothing to match messages by, so the
  // correspondence query is skipped. The existence check at the top guarantees that this query
  // finds its row.
  const bool reachable = TV_TRY(store::query_one<bool>(
      conn,
      "SELECT domains != '[]' OR EXISTS (SELECT 1 FROM clients WHERE company_id = ?1) OR EXISTS (SELECT 1 FROM "
      "tickets WHERE company_id = ?1) FROM companies WHERE id = ?1",
      id));
  if (reachable) {
    CorrespondenceArgs args;
    args.target = CompanyTarget{id};
    args.limit = kOverviewMessages;
    // The figures stand on their own: a correspondence that cannot be read only empties the list.
    if (auto view = build_company_view(conn, args); view.ok()) {
      for (auto& m : view->messages) {
        o.recent.push_back(RecentMessage{m.id, m.ticket_id, m.date, std::move(m.from_name), std::move(m.from_addr),
                                         std::move(m.subject), std::move(m.direction)});
      }
    }
  }
  return o;
}

Json recent_message_json(const RecentMessage& m) {
  Json o = Json::object();
  o["id"] = m.id;
  o["ticketId"] = opt(m.ticket_id);
  o["date"] = m.date;
  o["fromName"] = m.from_name;
  o["fromAddr"] = m.from_addr;
  o["subject"] = m.subject;
  o["direction"] = m.direction;
  return o;
}

Json company_overview_json(const CompanyOverview& o) {
  const CompanyStats& s = o.stats;
  Json stats = Json::object();
  stats["open"] = s.open;
  stats["closedRecent"] = s.closed_recent;
  stats["avgFirstResponse"] = opt(s.avg_first_response);
  stats["answered"] = s.answered;
  stats["mood"] = Json::object();
  stats["mood"]["calm"] = s.mood.calm;
  stats["mood"]["worried"] = s.mood.worried;
  stats["mood"]["upset"] = s.mood.upset;
  stats["lastMood"] = s.last_mood ? Json(*s.last_mood) : Json(nullptr);
  stats["lastMoodReason"] = s.last_mood_reason;
  stats["lastMoodTicket"] = opt(s.last_mood_ticket);
  Json recent = Json::array();
  for (const auto& m : o.recent) recent.push_back(recent_message_json(m));
  Json out = Json::object();
  out["stats"] = std::move(stats);
  out["recent"] = std::move(recent);
  return out;
}

}  // namespace torvelle::clients
