/*
 * Builds a once-a-day summary of waiting tickets, stores it and announces it. A background task
 * calls digest_pass every minute or so; that runs digest_pass_db under the Store lock, then sends
 * the event and the desktop notification after releasing it. The settings table carries the state
 * between passes and restarts: the last day handled, the digest still to be shown, and the user's
 * switch and time. The commands at the end read and change the same keys under the same lock.
 */
#include "reports/digest.h"

#include <date/tz.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "search/filters.h"
#include "api/ticket_items.h"
#include "api/ticket_list.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/shell.h"
#include "lib/unicode.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "reports/period.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace torvelle::reports {

namespace {

constexpr std::string_view kEnabledKey = "digest.enabled";
constexpr std::string_view kTimeKey = "digest.time";
// Holds the day text of the last finished pass, whether or not that day had anything to report;
// the pending key holds the digest itself as JSON.
constexpr std::string_view kLastKey = "digest.last";
constexpr std::string_view kPendingKey = "digest.pending";

// Not closed and not snoozed at ?1.
#define TV_OPEN_TICKET "t.status != 'closed' AND (t.snoozed_until IS NULL OR t.snoozed_until <= ?1)"

// The open-ticket condition refers to ?1, so each statement that includes it must get the current
// time as its first parameter.
constexpr const char* kUrgentSql = "SELECT count(*) FROM tickets t WHERE " TV_OPEN_TICKET " AND t.priority IN (1, 2)";
// The OR counts a ticket once even when both of its deadlines have passed; a missing deadline does
// not match.
constexpr const char* kOverdueSql =
    "SELECT count(*) FROM tickets t WHERE " TV_OPEN_TICKET " AND (t.due < ?1 OR t.reply_due < ?1)";
// The earliest incoming message after the latest reply (outgoing, not in Drafts; 0 without one).
constexpr const char* kLongestSql =
    "SELECT w.id, coalesce(nullif(trim(c.name), ''), c.email, ''), w.subject, w.since FROM ("
    " SELECT t.id, t.subject, t.client_id,"
    " (SELECT min(m.date) FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 AND m.date > coalesce("
    "   (SELECT max(o.date) FROM messages o JOIN folders f ON f.id = o.folder_id"
    "    WHERE o.ticket_id = t.id AND o.outgoing = 1 AND f.role IS NOT 'drafts'), 0)) AS since"
    " FROM tickets t WHERE " TV_OPEN_TICKET " AND t.status IN ('new', 'open') AND t.priority != 5) w"
    " LEFT JOIN clients c ON c.id = w.client_id"
    " WHERE w.since IS NOT NULL ORDER BY w.since, w.id LIMIT 1";

constexpr auto kFirstPass = std::chrono::seconds(90);
// Also the precision of the digest time: the notice can come about a minute after the time that
// was set.
constexpr auto kBetweenPasses = std::chrono::seconds(60);

// Seconds since local midnight by the clock, using the zone's offset at that moment. Without a
// known zone the offset stays 0 and the result is in UTC.
std::int64_t local_second_of_day(std::int64_t t) {
  std::int64_t offset = 0;
  if (const auto* z = runtime::local_zone()) {
    offset = z->get_info(date::sys_seconds{std::chrono::seconds(t)}).offset.count();
  }
  const std::int64_t local = t + offset;
  // Rounds down for times before 1970 too, where plain division would round towards zero: local -1
  // gives day -1 and second 86399.
  const std::int64_t day = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  return local - day * 86400;
}

std::string time_text(int minutes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

// A value of another type, a fractional number included, is treated like a missing key, so
// digest_parse can reject it without an exception.
std::optional<std::int64_t> int_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The caller holds the lock and supplies both now and today, so that the counts and the date
// belong to the same moment. The follow-up figure is the length of the ticket list for that scope,
// which keeps it equal to what that list query returns.
Result<Digest> digest_compute(store::Connection& conn, std::int64_t now, std::int64_t today) {
  Digest d;
  d.date = day_text(today);
  d.urgent = TV_TRY(store::query_one<std::int64_t>(conn, kUrgentSql, now));
  d.overdue = TV_TRY(store::query_one<std::int64_t>(conn, kOverdueSql, now));
  const auto filter = search::ticket_filter_from_json(Json{{"scope", "followup"}});
  if (!filter.ok()) return filter.error().to_error();
  const auto followups = TV_TRY(api::ticket_list_query(conn, filter.value()));
  d.followup = static_cast<std::int64_t>(followups.size());
  auto stmt = TV_TRY(conn.prepare_cached(kLongestSql));
  stmt.bind(1, now);
  // The statement returns at most one row, so a single step is enough; with no row, longest stays
  // absent.
  if (TV_TRY(stmt.step())) {
    d.longest = DigestLongest{stmt.column_int64(0), std::string(stmt.column_text(1)), std::string(stmt.column_text(2)),
                              stmt.column_int64(3)};
  }
  return d;
}

}  // namespace

Json to_json(const Digest& d) {
  Json o = Json::object();
  o["date"] = d.date;
  o["urgent"] = d.urgent;
  o["overdue"] = d.overdue;
  o["followup"] = d.followup;
  if (d.longest) {
    o["longest"] = Json{{"ticketId", d.longest->ticket_id},
                        {"who", d.longest->who},
                        {"subject", d.longest->subject},
                        {"since", d.longest->since}};
  } else {
    o["longest"] = nullptr;
  }
  return o;
}

// Reads back what to_json wrote. Parsing runs with exceptions off: invalid JSON yields a discarded
// value, which is not an object and ends as nullopt.
std::optional<Digest> digest_parse(std::string_view text) {
  const Json o = Json::parse(text, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  Digest d;
  auto date = text_member(o, "date");
  auto urgent = int_member(o, "urgent");
  auto overdue = int_member(o, "overdue");
  auto followup = int_member(o, "followup");
  if (!date || !urgent || !overdue || !followup) return std::nullopt;
  d.date = std::move(*date);
  d.urgent = *urgent;
  d.overdue = *overdue;
  d.followup = *followup;
  auto longest = o.find("longest");
  // A null or absent longest is valid, but one with a missing or mistyped member rejects the whole
  // digest.
  if (longest != o.end() && !longest->is_null()) {
    if (!longest->is_object()) return std::nullopt;
    auto id = int_member(*longest, "ticketId");
    auto who = text_member(*longest, "who");
    auto subject = text_member(*longest, "subject");
    auto since = int_member(*longest, "since");
    if (!id || !who || !subject || !since) return std::nullopt;
    d.longest = DigestLongest{*id, std::move(*who), std::move(*subject), *since};
  }
  return d;
}

Json to_json(const DigestSettings& s) { return Json{{"enabled", s.enabled}, {"time", time_text(s.minutes)}}; }

// Returns minutes after midnight. One-digit parts are accepted, so "8:5" gives 8 * 60 + 5 = 485;
// "24:00" fails the range check.
std::optional<int> digest_time_parse(std::string_view text) {
  text = unicode::trim(text);
  // Takes at most two digits off the front of text. A third one stays behind and fails the check
  // that follows, as in "8:005".
  auto digits = [&](int& out) {
    std::size_t n = 0;
    out = 0;
    while (n < text.size() && n < 2 && text[n] >= '0' && text[n] <= '9') out = out * 10 + (text[n++] - '0');
    text.remove_prefix(n);
    return n > 0;
  };
  int h = 0, m = 0;
  if (!digits(h) || text.empty() || text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  if (!digits(m) || !text.empty() || h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

Result<DigestSettings> digest_settings_load(store::Connection& conn) {
  DigestSettings s;
  const auto enabled = TV_TRY(store::settings_get(conn, kEnabledKey));
  // The digest is on unless "0" is stored, so a profile without the setting has it enabled.
  s.enabled = !(enabled && *enabled == "0");
  const auto time = TV_TRY(store::settings_get(conn, kTimeKey));
  // An unreadable stored time falls back to 480 minutes, which is 08:00; with none stored, the
  // struct's own default stays.
  if (time) s.minutes = digest_time_parse(*time).value_or(480);
  return s;
}

std::string waiting_since_text(std::int64_t since, std::int64_t now) {
  const std::int64_t n = api::days_between(since, now, false, {});
  // Also covers a start that lies after now, for which the day count may be negative.
  if (n <= 0) return i18n::tr("od dziś", "since today");
  if (n == 1) return i18n::tr("od wczoraj", "since yesterday");
  return i18n::trf("od {days} dni", "for {days} days", {i18n::arg("days", static_cast<long long>(n))});
}

// Zero counts are left out: 2 urgent and 1 follow-up give "Urgent: 2 · waiting on customer: 1" in
// English. The second line begins with a line feed and relies on the first not being empty, which
// holds for digests from digest_pass_db.
DigestNotice digest_notice(const Digest& d, std::int64_t now) {
  DigestNotice n;
  n.title = i18n::tr("Podsumowanie dnia", "Morning digest");
  std::string items;
  auto add = [&](std::int64_t count, std::string_view pl, std::string_view en) {
    if (count <= 0) return;
    if (!items.empty()) items += " \u00B7 ";
    items += i18n::tr(pl, en) + ": " + std::to_string(count);
  };
  add(d.urgent, "pilne", "urgent");
  add(d.overdue, "po terminie", "overdue");
  add(d.followup, "czeka na klienta", "waiting on customer");
  n.body = unicode::capitalize_first(items);
  if (d.longest) {
    n.body += i18n::trf("\nNajdłużej na odpowiedź czeka {} {}", "\nWaiting longest for a reply: {}, {}",
                        {d.longest->who, waiting_since_text(d.longest->since, now)});
  }
  return n;
}

// Returns a digest only when a new one was stored. A disabled digest, a time not yet reached or a
// day already handled ends the pass before anything is written.
Result<std::optional<Digest>> digest_pass_db(store::Connection& conn, std::int64_t now) {
  const std::int64_t today = runtime::local_day_of(now);
  const DigestSettings settings = TV_TRY(digest_settings_load(conn));
  if (!settings.enabled) return std::optional<Digest>();
  // Tests for "at or after", not for an exact minute: with 08:00 set, a program started at 11:00
  // still makes that day's digest.
  if (local_second_of_day(now) < static_cast<std::int64_t>(settings.minutes) * 60) return std::optional<Digest>();
  const auto last_text = TV_TRY(store::settings_get(conn, kLastKey));
  const auto last = last_text ? day_parse(*last_text) : std::nullopt;
  // The >= also holds when the clock was set back: a later day already marked blocks new digests
  // until the date passes it.
  if (last && *last >= today) return std::optional<Digest>();

  Digest d = TV_TRY(digest_compute(conn, now, today));
  // The longest-waiting ticket alone does not count. Such a day is marked as done but produces no
  // notice.
  const bool pending = d.urgent > 0 || d.overdue > 0 || d.followup > 0;
  // Both keys in one transaction: a day marked done always has its digest stored.
  auto tx = TV_TRY(store::begin_immediate(conn));
  TV_TRY(store::settings_set(conn, kLastKey, d.date));
  // Mail subjects and names can hold invalid UTF-8, on which dump would throw by default; the
  // replace handler substitutes those bytes.
  if (pending) TV_TRY(store::settings_set(conn, kPendingKey, to_json(d).dump(-1, ' ', false, Json::error_handler_t::replace)));
  TV_TRY(tx.commit());
  if (!pending) return std::optional<Digest>();
  return std::optional<Digest>(std::move(d));
}

void digest_pass(App& app) {
  if (!app.store || !app.profiles || app.profiles->locked.load()) return;
  {
    auto peek = store::store_lock(*app.store);
    if (!peek.ok()) return;
  }
  // Taken before the database work and compared after it, so a profile switch in between
  // suppresses the notification with the former profile's data.
  const std::string profile_id = app.profiles->active_id();
  std::optional<Digest> fresh;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    auto done = digest_pass_db(g.value().conn(), runtime::clock().unix_seconds());
    // An error and "nothing new" end alike without a message; the task simply calls again after
    // its next sleep.
    if (!done.ok() || !done.value()) return;
    fresh = std::move(done).value();
  }
  // Sent after the lock is released, so a listener that asks for the pending digest does not run
  // into this hold.
  emit_event("digest-changed", Json(nullptr));
  if (!profiles::profile_is_current(*app.profiles, profile_id) || app.shell == nullptr) return;
  const DigestNotice notice = digest_notice(*fresh, runtime::clock().unix_seconds());
  Shell* shell = app.shell;
  // The notification is shown on the main thread. The lambda owns a copy of the notice but just a
  // pointer to the shell, which must still exist when it runs.
  shell->run_on_main([shell, notice] {
    platform::Notification shown;
    shown.title = notice.title;
    shown.body = notice.body;
    shell->notifications().show(std::move(shown));
  });
}

void digest_task(App& app, std::stop_token stop) {
  // A false result from either sleep means that a stop was requested and ends the task; a pass
  // already running is not interrupted.
  if (!runtime::sleep_for(kFirstPass, stop)) return;
  for (;;) {
    digest_pass(app);
    if (!runtime::sleep_for(kBetweenPasses, stop)) return;
  }
}

void digest_task_start(App& app) {
  // The task keeps a reference to app, which therefore has to outlive it.
  runtime::spawn([&app](std::stop_token stop) { digest_task(app, std::move(stop)); });
}

Result<Json> digest_pending(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const std::string today = day_text(runtime::local_day_of(runtime::clock().unix_seconds()));
  const auto text = TV_TRY(store::settings_get(g.conn(), kPendingKey));
  if (!text) return Json(nullptr);
  auto d = digest_parse(*text);
  // A digest of another day is withheld, not deleted, so yesterday's disappears at local midnight
  // without any cleanup.
  if (!d || d->date != today) return Json(nullptr);
  return to_json(*d);
}

// Touches just the pending key. The last-day key stays, so the next pass does not make the same
// day's digest again.
Status digest_dismiss(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return store::settings_set(g.conn(), kPendingKey, "");
}

Result<DigestSettings> digest_settings_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return digest_settings_load(g.conn());
}

Result<DigestSettings> digest_settings_set(store::Store& store, bool enabled, std::string time) {
  // Parsed before the lock is taken, so a bad time is reported first and neither setting is
  // written.
  const auto minutes = digest_time_parse(time);
  if (!minutes) {
    return AppError::msg(
        i18n::tr("Podaj godzinę w postaci GG:MM, np. 08:00.", "Enter the time as HH:MM, e.g. 08:00."));
  }
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::settings_set(g.conn(), kEnabledKey, enabled ? "1" : "0"));
  // Stores the normalised form, "8:5" as "08:05"; the answer is then read back from the settings.
  TV_TRY(store::settings_set(g.conn(), kTimeKey, time_text(*minutes)));
  return digest_settings_load(g.conn());
}

}  // namespace torvelle::reports
