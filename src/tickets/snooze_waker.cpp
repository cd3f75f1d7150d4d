/*
 * Wakes at intervals to turn ended snoozes into reminders and to delete old cleared rows. A pass
 * runs cleanup when it is due, then collects reminders under the Store lock, and announces and
 * shows them after the lock is released. Each reminder is recorded by the end time it was given
 * for, so later passes skip it until the snooze gets a different time or its mark is reset.
 */
#include "tickets/snooze_waker.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/notice_text.h"
#include "tickets/reply_clock.h"

namespace torvelle::tickets {
namespace {

constexpr std::uint8_t kReminderRank = 1;

// Both statements share one cutoff inside one transaction, so the records unlinked are those of
// the rows deleted. A row updated exactly at the cutoff is kept.
Status cleanup(store::Connection& conn, std::int64_t now) {
  const std::int64_t cutoff = now - kSnoozeKeepCleared;
  auto tx = TV_TRY(store::begin_immediate(conn));
  // The state-sync records of the rows about to go must not point at a reused row id.
  TV_TRY(store::execute(conn,
                        "UPDATE sync_entities SET local_id = NULL WHERE kind = 'ms' AND local_id IN (SELECT s.id FROM "
                        "mail_snoozes s WHERE s.account_id = sync_entities.account_id AND s.until IS NULL AND "
                        "s.updated_at < ?1)",
                        cutoff));
  TV_TRY(store::execute(conn, "DELETE FROM mail_snoozes WHERE until IS NULL AND updated_at < ?1", cutoff));
  return tx.commit();
}

Result<std::vector<notify::NotifyItem>> collect_reminders(store::Connection& conn, std::int64_t now) {
  std::vector<notify::NotifyItem> items;
  using MailRow = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, std::string, std::string>;
  // min(m2.id) picks one copy, so a message stored in several folders gives one reminder. A snooze
  // without a stored copy drops out of the join unmarked, and can still remind once a copy
  // appears.
  const auto mails = TV_TRY(store::query_all<MailRow>(
      conn,
      "SELECT s.id, s.until, m.id, m.from_name, m.from_addr, m.subject FROM mail_snoozes s "
      "JOIN messages m ON m.id = (SELECT min(m2.id) FROM messages m2 JOIN folders f2 ON f2.id = m2.folder_id "
      "WHERE m2.message_id = s.msgid AND f2.account_id = s.account_id) "
      "WHERE s.until IS NOT NULL AND s.until <= ?1 AND (s.notified IS NULL OR s.notified != s.until) "
      "ORDER BY s.until, s.id",
      now));
  for (const auto& [id, until, message, from_name, from_addr, subject] : mails) {
    // Stores the snooze's end and not the current time, because the query compares notified with
    // until: reminded for 1000, then moved to 2000, it differs and reminds again.
    TV_TRY(store::execute(conn, "UPDATE mail_snoozes SET notified = ?2 WHERE id = ?1", id, until));
    notify::NotifyItem item;
    item.message = message;
    item.title = i18n::tr("Przypomnienie", "Reminder");
    item.body = (is_blank(from_name) ? from_addr : from_name) + ": " + subject_or_none(subject);
    item.importance = kReminderRank;
    items.push_back(std::move(item));
  }

  using TicketRow = std::tuple<std::int64_t, std::int64_t, std::string, std::string>;
  // The company's name is preferred to the client's; a blank one counts as missing, and "" is left
  // when neither has a name.
  const auto tickets = TV_TRY(store::query_all<TicketRow>(
      conn,
      "SELECT t.id, t.snoozed_until, t.subject, coalesce(nullif(trim(co.name), ''), nullif(trim(c.name), ''), '') "
      "FROM tickets t LEFT JOIN companies co ON co.id = t.company_id LEFT JOIN clients c ON c.id = t.client_id "
      "WHERE t.status != 'closed' AND t.snoozed_until IS NOT NULL AND t.snoozed_until <= ?1 "
      "AND (t.snooze_notified IS NULL OR t.snooze_notified != t.snoozed_until) ORDER BY t.snoozed_until, t.id",
      now));
  for (const auto& [id, until, subject, name] : tickets) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET snooze_notified = ?2 WHERE id = ?1", id, until));
    // The snooze has ended: the clock's pause is closed at the snooze's end, not whenever the
    // next change happens to recompute it.
    TV_TRY(recompute_reply_clock(conn, id));
    notify::NotifyItem item;
    item.title = i18n::tr("Przypomnienie o zgłoszeniu", "Ticket reminder");
    item.body = numbered_line(id, name, subject_or_none(subject));
    item.importance = kReminderRank;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

void snooze_wake_pass(App& app, SnoozeWaker& waker) {
  // Without a store or profiles, or while the profile is locked, the pass does nothing; due
  // snoozes stay unmarked and are found by a later pass.
  if (!app.store || !app.profiles || app.profiles->locked.load()) return;
  const std::string profile_id = app.profiles->active_id();
  const std::int64_t now = runtime::clock().unix_seconds();

  if (now - waker.last_cleanup >= kSnoozeCleanupEvery) {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    // Set before the attempt, so a failing cleanup is retried after kSnoozeCleanupEvery and not on
    // each pass. A failed cleanup does not hold back the reminders below.
    waker.last_cleanup = now;
    if (Status st = cleanup(g->conn(), now); !st) {
      std::fprintf(stderr, "porządki w odłożeniach: %s\n", error_display(st.error()).c_str());
    }
  }

  std::vector<notify::NotifyItem> items;
  std::size_t found = 0;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    auto collected = collect_reminders(g->conn(), now);
    if (!collected.ok()) return;
    items = std::move(collected).value();
    // Counted before the level can empty the list: with notifications off, the snoozes have still
    // ended and are marked, so the change must be announced.
    found = items.size();
    auto level = store::settings_get(g->conn(), "notify.level");
    if (!level.ok()) return;
    if (*level && notify::notify_level_parse(**level) == 0) items.clear();
  }
  if (found == 0) return;
  emit_mail_changed(app);
  if (waker.show) waker.show(profile_id, items);
}

void snooze_waker(App& app, std::stop_token stop) {
  // Lives as long as the loop, so last_cleanup carries over from pass to pass.
  SnoozeWaker waker;
  for (;;) {
    if (!runtime::sleep_for(std::chrono::seconds(30), stop)) return;
    snooze_wake_pass(app, waker);
  }
}

void snooze_wake_loop_start(App& app) {
  // The task holds app by reference, so app must outlive it.
  runtime::spawn([&app](std::stop_token stop) { snooze_waker(app, stop); });
}

}  // namespace torvelle::tickets
