/*
 * Turns stored reply clocks into deadline levels, raises reply_warned on the tickets that moved up
 * and builds the notices the user sees. The task loop calls a pass, the pass runs the database
 * step under the Store lock, and its result goes out as a change event and as work for the main
 * thread. The stored level is the memory between passes: a ticket is picked up while its computed
 * level is higher, and writing that level keeps the next pass quiet about it.
 */
#include "tickets/deadline_watch.h"

#include <chrono>
#include <optional>
#include <tuple>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "runtime/task.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/notice_text.h"
#include "tickets/reply_clock.h"
#include "tickets/working_time.h"

namespace torvelle::tickets {
namespace {

// Three notices are shown one by one; with a fourth, a single summary replaces them all.
constexpr std::size_t kGroupFrom = 4;

Status first_computation(store::Connection& conn, std::int64_t now) {
  const auto ids = TV_TRY(store::query_all<std::int64_t>(conn, "SELECT id FROM tickets WHERE status != 'closed'"));
  for (const std::int64_t id : ids) TV_TRY(recompute_reply_clock(conn, id));
  // Deadlines that passed before the watcher ever ran are recorded, not announced.
  for (const auto& [id, level] : TV_TRY(reply_deadline_levels(conn, now))) {
    TV_TRY(store::execute(conn, "UPDATE tickets SET reply_warned = ?2 WHERE id = ?1", id, level));
  }
  return store::settings_set(conn, "sla.ready", "1");
}

}  // namespace

Result<std::vector<std::pair<std::int64_t, int>>> reply_deadline_levels(store::Connection& conn, std::int64_t now) {
  using Row = std::tuple<std::int64_t, std::string, std::optional<std::int64_t>, std::int64_t,
                         std::optional<std::int64_t>, std::int64_t, std::int64_t, std::optional<std::int64_t>,
                         std::int64_t, std::int64_t, std::string>;
  const auto rows = TV_TRY(store::query_all<Row>(
      conn,
      "SELECT t.id, t.status, t.snoozed_until, t.reply_warned, t.reply_start, t.reply_total, t.reply_paused, "
      "t.reply_paused_at, t.reply_first, a.sla_work, a.work_hours FROM tickets t JOIN accounts a ON a.id = t.account_id "
      "WHERE t.reply_start IS NOT NULL AND t.reply_total > 0 AND t.status != 'closed'"));
  std::vector<std::pair<std::int64_t, int>> out;
  for (const auto& [id, status, snoozed_until, warned, start, total, paused, paused_at, first, sla_work, hours] :
       rows) {
    (void)first;
    const auto clock = stored_reply_clock(status, snoozed_until, start, total, paused, paused_at);
    if (!clock) continue;
    const WorkingTime rule{parse_work_hours(hours), sla_work != 0};
    const DeadlineLevel level = reply_deadline_state(rule, *clock, now).level;
    const int n = level == DeadlineLevel::Warn ? kDeadlineSoon : level == DeadlineLevel::Over ? kDeadlineOver : 0;
    // Levels only go up here: a ticket at 1 that is now overdue gives (id, 2), one that jumps from
    // 0 to overdue skips the 1, and one at 2 whose level falls back to 1 gives nothing.
    if (warned < n) out.emplace_back(id, n);
  }
  return out;
}

Result<DeadlinePass> deadline_watch_db(store::Connection& conn, std::int64_t now) {
  if (!TV_TRY(store::settings_get(conn, "sla.ready"))) TV_TRY(first_computation(conn, now));
  const auto level = TV_TRY(store::settings_get(conn, "notify.level"));

  DeadlinePass pass;
  std::size_t over = 0;
  std::size_t soon = 0;
  for (const auto& [id, n] : TV_TRY(reply_deadline_levels(conn, now))) {
    // Stored before asking whether the account wants notices, so a level reached while they are
    // off is not announced once they are switched on.
    TV_TRY(store::execute(conn, "UPDATE tickets SET reply_warned = ?2 WHERE id = ?1", id, n));
    ++pass.handled;
    using Info = std::tuple<std::int64_t, std::string, std::string>;
    // The left joins keep a ticket without a client or company; the name falls back from the
    // company to the client's non-blank name, then the address, then an empty text.
    const auto info = TV_TRY(store::query_one<Info>(
        conn,
        "SELECT a.sla_on AND a.sla_notify, t.subject, coalesce(co.name, nullif(trim(c.name), ''), c.email, '') "
        "FROM tickets t JOIN accounts a ON a.id = t.account_id LEFT JOIN clients c ON c.id = t.client_id "
        "LEFT JOIN companies co ON co.id = t.company_id WHERE t.id = ?1",
        id));
    const auto& [announce, subject, name] = info;
    if (announce == 0) continue;
    DeadlineNotice notice;
    notice.title = n == kDeadlineOver ? i18n::tr("Minął termin odpowiedzi", "Reply deadline passed")
                                      : i18n::tr("Termin odpowiedzi wkrótce mija", "Reply deadline is coming up");
    const std::string shown = subject_or_none(subject);
    notice.body = numbered_line(id, name, shown);
    (n == kDeadlineOver ? over : soon) += 1;
    pass.notices.push_back(std::move(notice));
  }
  // With three overdue and one due soon the body reads "overdue: 3 · due soon: 1"; a count of zero
  // leaves out its part and the separator.
  if (pass.notices.size() >= kGroupFrom) {
    DeadlineNotice summary;
    summary.title = i18n::tr("Terminy odpowiedzi", "Reply deadlines");
    if (over > 0) {
      summary.body = i18n::trf("po terminie: {over}", "overdue: {over}", {i18n::arg("over", over)});
    }
    if (soon > 0) {
      if (!summary.body.empty()) summary.body += " · ";
      summary.body += i18n::trf("termin wkrótce: {warn}", "due soon: {warn}", {i18n::arg("warn", soon)});
    }
    pass.notices = {std::move(summary)};
  }
  // Clearing comes last and leaves `handled` alone, so the levels stay recorded and the change
  // event still goes out.
  if (level && *level == "off") pass.notices.clear();
  return pass;
}

void deadline_watch_pass(App& app) {
  if (!app.store || !app.profiles || app.profiles->locked.load()) return;
  const std::string profile_id = app.profiles->active_id();
  DeadlinePass pass;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    // A failed pass is dropped silently; the next one tries again.
    auto done = deadline_watch_db(g->conn(), runtime::clock().unix_seconds());
    if (!done.ok()) return;
    pass = std::move(done).value();
  }
  if (pass.handled > 0) emit_mail_changed(app);
  if (pass.notices.empty() || !app.shell) return;
  Shell* shell = app.shell;
  // The closure may run after this function has returned, so it owns the notices and the profile
  // id; `mutable` lets it move the texts out.
  shell->run_on_main([&app, shell, profile_id, notices = std::move(pass.notices)]() mutable {
    // A switch or lock since the pass began: the notices belong to a profile no longer shown.
    if (app.profiles->locked.load() || app.profiles->active_id() != profile_id) return;
    for (auto& n : notices) {
      platform::Notification shown;
      shown.title = std::move(n.title);
      shown.body = std::move(n.body);
      shell->notifications().show(std::move(shown));
    }
  });
}

void reply_deadline_watcher(App& app, std::stop_token stop) {
  for (;;) {
    deadline_watch_pass(app);
    if (!runtime::sleep_for(std::chrono::seconds(60), stop)) return;
  }
}

void sla_watch_loop_start(App& app) {
  // `app` is captured by reference and must outlive the task.
  runtime::spawn([&app](std::stop_token stop) { reply_deadline_watcher(app, stop); });
}

}  // namespace torvelle::tickets
