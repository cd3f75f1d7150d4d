/*
 * Defines the SELECT columns for ticket lists and turns each result row into a TicketListItem and
 * then into JSON. The column lists and the readers are tied together only by position: a query
 * joins one of the column lists with kTicketFrom, steps to a row and passes the statement to
 * ticket_row_read. That function copies the plain columns and leaves the values that depend on the
 * current time, such as waiting, follow-up, reminder and reply deadline, to
 * ticket_clock_state_read. Parsed working hours are kept per thread between rows. Adding or moving
 * a column means changing both lists and the indexes in both readers.
 */
#include "api/ticket_items.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "runtime/clock.h"
#include "store/sqlite.h"
#include "runtime/local_time.h"
#include "tickets/reply_clock.h"
#include "tickets/working_time.h"

namespace torvelle::api {

// Every per-ticket subquery is a correlated lookup through an index on the ticket id
// (messages_ticket, the primary keys of ticket_links and ai_proposals, ticket_duplicates by lo
// and hi), so a list costs a few index probes per ticket and never a scan.
const std::string_view kTicketColumns =
    "t.id, t.account_id, a.email, t.subject, t.priority, t.status, t.category, t.due, "
    "coalesce(c.name, ''), coalesce(c.email, ''), t.last_message_at, "
    "(SELECT count(DISTINCT coalesce(m.message_id, 'id ' || m.id)) FROM messages m WHERE m.ticket_id = t.id), "
    "EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 AND m.seen = 0), "
    "t.snoozed_until, t.summary, t.company_id, co.name, co.folder_id IS NOT NULL, t.client_id, "
    "coalesce(c.role, ''), "
    "coalesce((SELECT m.read_elsewhere FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 "
    "ORDER BY m.date DESC, m.id DESC LIMIT 1), 0), "
    "EXISTS (SELECT 1 FROM ai_proposals p WHERE p.ticket_id = t.id AND p.status = 'pending'), "
    "EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.flagged = 1), "
    "EXISTS (SELECT 1 FROM messages m WHERE m.ticket_id = t.id AND m.has_attachments = 1), "
    "(SELECT group_concat(cn.name || char(31) || l.external_id || char(31) || l.status || char(31) || l.done, "
    "char(30)) FROM ticket_links l JOIN connectors cn ON cn.id = l.connector_id WHERE l.ticket_id = t.id), "
    "(SELECT max(m.date) FROM messages m LEFT JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id "
    "AND m.outgoing = 1 AND coalesce(f.role, '') != 'drafts'), "
    "(SELECT max(m.date) FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0), "
    "a.followup_days, a.followup_workdays, t.followup_until, t.followup_off_for, t.followup_muted, a.work_hours, "
    "coalesce((SELECT substr(m.preview, 1, 120) FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 "
    "ORDER BY m.date DESC, m.id DESC LIMIT 1), ''), "
    "(SELECT d.other FROM (SELECT d1.hi AS other, d1.score AS score FROM ticket_duplicates d1 "
    "WHERE d1.lo = t.id AND d1.dismissed = 0 UNION ALL SELECT d2.lo, d2.score FROM ticket_duplicates d2 "
    "WHERE d2.hi = t.id AND d2.dismissed = 0) d JOIN tickets o ON o.id = d.other "
    "WHERE o.status != 'closed' AND t.status != 'closed' ORDER BY d.score DESC LIMIT 1), "
    "t.reply_start, t.reply_total, t.reply_paused, t.reply_paused_at, t.reply_first, a.sla_work, a.work_hours, "
    "coalesce(t.forwarded_by_name, ''), coalesce(t.forwarded_by_addr, ''), t.mood, t.mood_reason, t.mood_source, "
    "CASE WHEN t.status != 'closed' AND t.resolved_at IS NOT NULL AND coalesce(t.resolved_off, 0) < t.resolved_at "
    "AND t.resolved_at >= coalesce((SELECT max(m.date) FROM messages m WHERE m.ticket_id = t.id AND "
    "m.outgoing = 0), 0) AND coalesce((SELECT s.value FROM settings s WHERE s.key = 'tickets.resolved_hint'), '1') "
    "!= '0' THEN t.resolved_reason END, "
    "t.resolved_source";

// kTicketColumns with every expression that neither the list's order nor its filters read
// replaced by a constant of its type, position for position: what a list reads for each ticket
// of a scope before it knows which of them make the page. The reply deadline, the waiting state,
// the follow-up and the reminder come out of ticket_row_read exactly as from the full columns;
// the texts shown (subject, names, addresses, mood) are left empty, so reading thousands of
// tickets allocates none of them.
const std::string_view kTicketKeyColumns =
    "t.id, t.account_id, '', '', t.priority, t.status, '', t.due, "
    "'', '', t.last_message_at, 0, 0, t.snoozed_until, '', t.company_id, "
    "NULL, 0, t.client_id, '', 0, 0, 0, 0, NULL, "
    "(SELECT m.date FROM messages m LEFT JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = t.id "
    "AND m.outgoing = 1 AND coalesce(f.role, '') != 'drafts' ORDER BY m.date DESC LIMIT 1), "
    "(SELECT max(m.date) FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0), "
    "a.followup_days, a.followup_workdays, t.followup_until, t.followup_off_for, t.followup_muted, a.work_hours, "
    "'', NULL, t.reply_start, t.reply_total, t.reply_paused, t.reply_paused_at, t.reply_first, a.sla_work, "
    "a.work_hours, '', '', '', '', '', NULL, ''";

// Supplies the aliases t, a, c and co that the column lists use. The account join is an inner one,
// while the left joins keep tickets without a customer or company in the list, which is why the
// full columns wrap the customer's texts in coalesce.
const std::string_view kTicketFrom =
    "FROM tickets t JOIN accounts a ON a.id = t.account_id LEFT JOIN clients c ON c.id = t.client_id "
    "LEFT JOIN companies co ON co.id = t.company_id";

// Undoes the packing done by group_concat in kTicketColumns: character 30 separates links and
// character 31 the four fields of a link. Two links arrive as name, id, status, done, then
// character 30, then the next four. The result owns its strings, so it outlives the row the text
// came from.
std::vector<TicketLinkSummary> ticket_links_parse(std::optional<std::string_view> packed) {
  std::vector<TicketLinkSummary> out;
  // group_concat over no rows gives NULL, which is the normal case of a ticket without links.
  if (!packed) return out;
  std::string_view rest = *packed;
  while (true) {
    const auto end = rest.find('\x1e');
    // With no separator left, find returns npos and substr takes the whole rest, so the last
    // record needs no terminator.
    const std::string_view record = rest.substr(0, end);
    std::vector<std::string_view> parts;
    std::string_view r = record;
    while (true) {
      const auto sep = r.find('\x1f');
      parts.push_back(r.substr(0, sep));
      // Tested after the push so that the last field, which no separator follows, is kept too.
      if (sep == std::string_view::npos) break;
      r.remove_prefix(sep + 1);
    }
    // A record with fewer than four fields is dropped and fields past the fourth are ignored. An
    // empty text yields one empty field and so no link. The done flag is true only for the exact
    // text "1".
    if (parts.size() >= 4) {
      out.push_back({std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), parts[3] == "1"});
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// Counts calendar days in local time, leaving out the start day and including the end day; the
// time of day plays no part, so 23:59 to 00:01 is one day. With only_listed, just the given ISO
// weekdays (1 Monday to 7 Sunday) count. Example with Monday to Friday, from a Friday to the
// Tuesday 11 days later: one full week gives 5, the remaining Saturday to Tuesday gives 2,
// together 7.
std::int64_t days_between(std::int64_t start, std::int64_t end, bool only_listed, const std::vector<std::uint8_t>& days) {
  const std::int64_t from = runtime::local_day_of(start);
  const std::int64_t to = runtime::local_day_of(end);
  // Also covers an end before the start, so the result is never negative and the divisions below
  // work on a positive span.
  if (from >= to) return 0;
  if (!only_listed) return to - from;
  // Indexed directly by ISO weekday, so slot 0 stays unused and the count below starts one past
  // it.
  bool listed[8] = {};
  // No stored days means Monday to Friday. Numbers outside 1 to 7 are skipped so that they cannot
  // index past the array, and a day listed twice counts once.
  if (days.empty()) {
    for (int d = 1; d <= 5; ++d) listed[d] = true;
  } else {
    for (auto d : days)
      if (d >= 1 && d <= 7) listed[d] = true;
  }
  const std::int64_t per_week = std::count(std::begin(listed) + 1, std::end(listed), true);
  const std::int64_t span = to - from;  // the days from + 1 .. to
  std::int64_t n = span / 7 * per_week;
  // Whole weeks were counted by multiplication, because seven consecutive days hold each weekday
  // once. Only the remaining days, at most six, are walked, so a long wait costs no more than a
  // short one.
  for (std::int64_t day = from + 1 + span / 7 * 7; day <= to; ++day) {
    if (listed[runtime::iso_weekday(day)]) ++n;
  }
  return n;
}

namespace {

// An account's stored working hours, parsed once while the text stays the same: a list reads the
// same account's hours for every ticket, twice, and parsing them costs more than the rest of the
// row.
const tickets::Hours& work_hours_parsed(std::string_view text) {
  // Holds one entry per thread, which needs no lock. The returned reference points at that entry,
  // and a call with a different text overwrites it, so a caller must use or copy the value before
  // asking for other hours.
  thread_local std::optional<std::string> last;
  thread_local tickets::Hours parsed;
  if (!last || *last != text) {
    parsed = tickets::parse_work_hours(text);
    last = std::string(text);
  }
  return parsed;
}

// A text column read in place (checked as get<std::string> checks it).
Result<std::string_view> text_in_place(const store::Statement& st, int column) {
  // The view points into the statement's current row and is valid only until the statement is
  // stepped or reset. A caller that keeps the text longer has to copy it.
  if (st.column_type(column) == store::ValueType::Text) return st.column_text(column);
  auto wrong = st.get<std::string>(column);  // the error of the column's type
  if (!wrong.ok()) return std::move(wrong).error();
  return std::string_view();
}

}  // namespace

// Expects a statement standing on a row selected with kTicketColumns or kTicketKeyColumns; both
// put the same values at the positions read here. Status, snooze and followup_until come in as
// parameters because the caller has already decoded them from the same row.
Result<TicketClockState> ticket_clock_state_read(const store::Statement& st, std::string_view status,
                                                 std::optional<std::int64_t> snoozed_until,
                                                 std::optional<std::int64_t> followup_until) {
  using OptInt = std::optional<std::int64_t>;
  const OptInt our_last = TV_TRY(st.get<OptInt>(25));
  const OptInt their_last = TV_TRY(st.get<OptInt>(26));
  const std::int64_t followup_days = TV_TRY(st.get<std::int64_t>(27));
  const bool followup_workdays = TV_TRY(st.get<bool>(28));
  const OptInt followup_off_for = TV_TRY(st.get<OptInt>(30));
  const bool muted = TV_TRY(st.get<bool>(31));
  const std::string_view followup_hours = TV_TRY(text_in_place(st, 32));
  const OptInt reply_start = TV_TRY(st.get<OptInt>(35));
  const std::int64_t reply_total = TV_TRY(st.get<std::int64_t>(36));
  const std::int64_t reply_paused = TV_TRY(st.get<std::int64_t>(37));
  const OptInt reply_paused_at = TV_TRY(st.get<OptInt>(38));
  const bool reply_first = TV_TRY(st.get<bool>(39));
  const bool sla_work = TV_TRY(st.get<bool>(40));
  const std::string_view sla_hours = TV_TRY(text_in_place(st, 41));

  TicketClockState out;
  // Read once, so the waiting days, the follow-up, the reminder and the deadline of a row are
  // judged at the same moment.
  const std::int64_t now = runtime::clock().unix_seconds();
  const bool closed = status == "closed";
  // We are waiting when our last sent message is strictly newer than the customer's last one.
  // Equal dates count as answered, and a customer who has never written counts as not having
  // replied.
  const bool waiting = our_last && !closed && (!their_last || *their_last < *our_last);
  if (waiting) {
    out.waiting_since = *our_last;
    out.waiting_days = days_between(*our_last, now, followup_workdays, work_hours_parsed(followup_hours).days);
    // A follow-up needs a threshold of at least 1 day that has been reached: with followup_days 3,
    // two waiting days give nothing and three can give a follow-up, while 0 turns it off. The mute
    // is reported only for a waiting ticket. A ticket still snoozed matches neither branch, so its
    // follow-up flags stay unset until the snooze ends.
    if (followup_days < 1 || *out.waiting_days < followup_days || muted) {
      out.followup_muted = muted;
    } else if (!snoozed_until || *snoozed_until <= now) {
      // Silenced either until a given time or for a given message of ours. If followup_off_for is
      // 1000 and our last message is dated 1000, the reminder is silent; after a new message dated
      // 1500 the comparison fails and waiting is judged afresh.
      out.followup_silenced =
          (followup_until && *followup_until > now) || (followup_off_for && *followup_off_for >= *our_last);
      out.followup = !out.followup_silenced;
    }
  }
  // Independent of waiting: a snooze that has run out, including one ending this very second,
  // raises the reminder unless the ticket is closed.
  out.reminder = !closed && snoozed_until && *snoozed_until <= now;

  // Tickets for which no clock results from the stored columns get no deadline at all, which is
  // different from a deadline with no due time.
  if (auto clock =
          tickets::stored_reply_clock(status, snoozed_until, reply_start, reply_total, reply_paused, reply_paused_at)) {
    // The deadline uses the same stored hours as the follow-up, but its own sla_work flag says
    // whether they apply. Both reads of the hours therefore usually hit the entry parsed for the
    // waiting days.
    const tickets::WorkingTime rule{work_hours_parsed(sla_hours), sla_work};
    const auto state = tickets::reply_deadline_state(rule, *clock, now);
    out.reply_deadline = ReplyDeadline{state.due, state.left, reply_total,
                                       std::string(tickets::deadline_level_name(state.level)), reply_first, sla_work};
  }
  return out;
}

// Compares the level by the name stored in the struct, so these two words must match what
// tickets::deadline_level_name returns. A ticket without a deadline is not due.
bool reply_deadline_due(const std::optional<ReplyDeadline>& deadline) {
  return deadline && (deadline->level == "warn" || deadline->level == "over");
}

// Reads the current row without stepping the statement. The indexes follow kTicketColumns from 0
// to 48; those missing here belong to ticket_clock_state_read. A column that cannot be read as its
// type fails the whole row instead of leaving a half-filled item. Columns that may be NULL are
// read as optionals, the others rely on a coalesce or a constant in the SQL.
Result<TicketListItem> ticket_row_read(const store::Statement& st) {
  using OptInt = std::optional<std::int64_t>;
  using OptText = std::optional<std::string>;
  TicketListItem it;
  it.id = TV_TRY(st.get<std::int64_t>(0));
  it.account_id = TV_TRY(st.get<std::int64_t>(1));
  it.account_email = TV_TRY(st.get<std::string>(2));
  it.subject = TV_TRY(st.get<std::string>(3));
  it.priority = TV_TRY(st.get<std::int64_t>(4));
  it.status = TV_TRY(st.get<std::string>(5));
  it.category = TV_TRY(st.get<std::string>(6));
  it.due = TV_TRY(st.get<OptInt>(7));
  it.client_name = TV_TRY(st.get<std::string>(8));
  it.client_email = TV_TRY(st.get<std::string>(9));
  it.last_message_at = TV_TRY(st.get<std::int64_t>(10));
  it.message_count = TV_TRY(st.get<std::int64_t>(11));
  it.unread = TV_TRY(st.get<bool>(12));
  it.snoozed_until = TV_TRY(st.get<OptInt>(13));
  it.summary = TV_TRY(st.get<std::string>(14));
  it.company_id = TV_TRY(st.get<OptInt>(15));
  it.company_name = TV_TRY(st.get<OptText>(16));
  it.company_folder_based = TV_TRY(st.get<bool>(17));
  it.contact_id = TV_TRY(st.get<OptInt>(18));
  it.contact_role = TV_TRY(st.get<std::string>(19));
  it.read_elsewhere = TV_TRY(st.get<bool>(20));
  it.has_proposal = TV_TRY(st.get<bool>(21));
  it.flagged = TV_TRY(st.get<bool>(22));
  it.has_attachments = TV_TRY(st.get<bool>(23));
  const OptText links = TV_TRY(st.get<OptText>(24));
  it.external = ticket_links_parse(links);
  // Read before the clock state because it serves twice: it is shown in the item and it also
  // decides whether the follow-up is silenced.
  it.followup_until = TV_TRY(st.get<OptInt>(29));
  it.preview = TV_TRY(st.get<std::string>(33));
  it.duplicate_of = TV_TRY(st.get<OptInt>(34));
  it.forwarded_by_name = TV_TRY(st.get<std::string>(42));
  it.forwarded_by_addr = TV_TRY(st.get<std::string>(43));
  it.mood = TV_TRY(st.get<std::string>(44));
  it.mood_reason = TV_TRY(st.get<std::string>(45));
  it.mood_source = TV_TRY(st.get<std::string>(46));
  it.resolved_hint = TV_TRY(st.get<OptText>(47));
  it.resolved_source = TV_TRY(st.get<std::string>(48));

  // Status and both times must already be in the item at this point, as they are passed on from
  // there. The key columns give the same result here, which lets a list be sorted and filtered
  // before the full rows are read.
  TicketClockState clocks = TV_TRY(ticket_clock_state_read(st, it.status, it.snoozed_until, it.followup_until));
  it.waiting_since = clocks.waiting_since;
  it.waiting_days = clocks.waiting_days;
  it.followup = clocks.followup;
  it.followup_silenced = clocks.followup_silenced;
  it.followup_muted = clocks.followup_muted;
  // Moved because it carries a string; the remaining fields of clocks are not affected, so reading
  // the reminder afterwards is fine.
  it.reply_deadline = std::move(clocks.reply_deadline);
  it.reminder = clocks.reminder;
  return it;
}

Json to_json(const TicketLinkSummary& link) {
  Json o = Json::object();
  o["connector"] = link.connector;
  o["externalId"] = link.external_id;
  o["status"] = link.status;
  o["done"] = link.done;
  return o;
}

Json to_json(const ReplyDeadline& d) {
  Json o = Json::object();
  // due may be missing while the deadline itself exists; it then becomes null and the other keys
  // are still written.
  o["due"] = d.due ? Json(*d.due) : Json(nullptr);
  o["left"] = d.left;
  o["total"] = d.total;
  o["level"] = d.level;
  o["first"] = d.first;
  o["workHours"] = d.work_hours;
  return o;
}

Json ticket_links_json(const std::vector<TicketLinkSummary>& links) {
  Json out = Json::array();
  for (const auto& l : links) out.push_back(to_json(l));
  return out;
}

Json reply_deadline_json(const std::optional<ReplyDeadline>& deadline) {
  return deadline ? to_json(*deadline) : Json(nullptr);
}

namespace {

// Writes a missing value as null, so the key stays in the object and readers see the same set of
// keys for each ticket.
template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json to_json(const TicketListItem& it) {
  // Built in key order by pushing onto the object's storage: the ordered map's lookup per key
  // would cost a search over the keys already written.
  Json o = Json::object();
  // get_ref gives the object's own storage and throws if the value is not an object, so o has to
  // be created as an object first.
  auto& m = o.get_ref<Json::object_t&>();
  // Matches the 44 keys put below, so the storage is allocated once. Adjust it when a key is added
  // or removed.
  m.reserve(44);
  // Appends without looking for an existing key, so a name used twice would appear twice in the
  // output.
  auto put = [&](const char* key, Json v) { m.emplace_back(key, std::move(v)); };
  put("id", it.id);
  put("accountId", it.account_id);
  put("accountEmail", it.account_email);
  put("subject", it.subject);
  put("priority", it.priority);
  put("status", it.status);
  put("category", it.category);
  put("due", opt(it.due));
  put("clientName", it.client_name);
  put("clientEmail", it.client_email);
  put("lastMessageAt", it.last_message_at);
  put("messageCount", it.message_count);
  put("unread", it.unread);
  put("snoozedUntil", opt(it.snoozed_until));
  put("summary", it.summary);
  put("companyId", opt(it.company_id));
  put("companyName", opt(it.company_name));
  put("companyFolderBased", it.company_folder_based);
  put("contactId", opt(it.contact_id));
  // The contact's name and email are the same values as clientName and clientEmail above, written
  // under a second pair of keys.
  put("contactName", it.client_name);
  put("contactEmail", it.client_email);
  put("contactRole", it.contact_role);
  put("readElsewhere", it.read_elsewhere);
  put("hasProposal", it.has_proposal);
  put("flagged", it.flagged);
  put("hasAttachments", it.has_attachments);
  // An array in each case, empty for a ticket without links, unlike the optional values, which
  // become null.
  put("external", ticket_links_json(it.external));
  put("waitingSince", opt(it.waiting_since));
  put("waitingDays", opt(it.waiting_days));
  put("followup", it.followup);
  put("followupSilenced", it.followup_silenced);
  put("followupUntil", opt(it.followup_until));
  put("followupMuted", it.followup_muted);
  put("preview", it.preview);
  put("duplicateOf", opt(it.duplicate_of));
  put("replyDeadline", reply_deadline_json(it.reply_deadline));
  put("forwardedByName", it.forwarded_by_name);
  put("forwardedByAddr", it.forwarded_by_addr);
  put("mood", it.mood);
  put("moodReason", it.mood_reason);
  put("moodSource", it.mood_source);
  put("resolvedHint", opt(it.resolved_hint));
  put("resolvedSource", it.resolved_source);
  put("reminder", it.reminder);
  return o;
}

Json ticket_items_json(const std::vector<TicketListItem>& items) {
  Json out = Json::array();
  // Appends straight to the array's storage, reserved for the known number of items, so a long
  // list does not move its elements while it grows.
  auto& a = out.get_ref<Json::array_t&>();
  a.reserve(items.size());
  for (const auto& it : items) a.push_back(to_json(it));
  return out;
}

}  // namespace torvelle::api
