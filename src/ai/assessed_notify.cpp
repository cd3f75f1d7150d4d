/*
 * Decides whether a freshly assessed ticket deserves a desktop notification, and shows it. Both
 * entry points, the batch function and the worker hook, read the level and ask
 * ticket_assessed_notification under the Store lock, then release it before showing anything. The
 * hook also emits the change and queue events, and limits notifications through counters that
 * run_end empties.
 */
#include "ai/assessed_notify.h"

#include <nlohmann/json.hpp>

#include "ai/worker.h"
#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "profiles/profiles.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/ticket_notify.h"

namespace torvelle::ai {

namespace {

// A locked profile store counts as not active, whichever profile is asked about.
bool profile_is_active(App& app, std::string_view profile_id) {
  if (!app.profiles || app.profiles->locked.load()) return false;
  return app.profiles->active_id() == profile_id;
}

std::string active_profile_id(App* app) {
  if (!app || !app->profiles) return {};
  return app->profiles->active_id();
}

}  // namespace

Result<notify::NotifyLevel> assessed_notify_level(store::Connection& conn) {
  auto text = TV_TRY(store::query_optional<std::string>(conn, "SELECT value FROM settings WHERE key = ?1",
                                                        notify::kNotifyLevelKey));
  if (!text) return notify::kNotifyCritical;
  return notify::notify_level_parse(*text).value_or(notify::kNotifyCritical);
}

// A lower number is more urgent. With a level of numeric value 2, a move from 3 to 2 is announced,
// 3 is too low, and a move from 1 to 2 stays silent because 1 already met the level. A before of 0
// or less counts as no earlier priority. Call it only when the item will be shown, since a
// positive answer also marks the ticket.
Result<std::optional<notify::NotifyItem>> ticket_assessed_notification(store::Connection& conn,
                                                                       notify::NotifyLevel level,
                                                                       std::int64_t ticket_id,
                                                                       std::int64_t before) {
  using Out = std::optional<notify::NotifyItem>;
  auto state = TV_TRY(sync::ticket_notify_state_get(conn, ticket_id));
  if (!state) return Out();
  const bool muted = TV_TRY(store::query_one<bool>(
      conn,
      "SELECT EXISTS (SELECT 1 FROM tickets t JOIN clients c ON c.id = t.client_id JOIN contact_notes n ON n.email = "
      "lower(c.email)\n"
      "WHERE t.id = ?1 AND n.muted = 1)",
      ticket_id));
  if (muted || state->closed || state->notified || state->read_elsewhere) return Out();
  // At "all" the sync announces every new message itself.
  if (level == notify::kNotifyOff || level == notify::kNotifyAll) return Out();
  const std::int64_t p = state->priority;
  if (p < 1 || p > level) return Out();
  // A ticket whose earlier priority already met the level was announced (or passed over) then.
  if (before > 0 && before <= level) return Out();
  TV_TRY(sync::ticket_notified_set(conn, ticket_id, p));
  const auto message = TV_TRY(sync::ticket_last_incoming_get(conn, ticket_id));
  return Out(sync::ticket_notification_text(*state, true, message));
}

// The profile id is read before the tickets are examined, and the inner block ends the lock before
// notify_show.
void notify_assessed_tickets(App& app, store::Store& store,
                             const std::vector<std::pair<std::int64_t, std::int64_t>>& tickets) {
  const std::string profile = active_profile_id(&app);
  std::vector<notify::NotifyItem> items;
  {
    auto guard = store::store_lock(store);
    if (!guard) return;
    auto level = assessed_notify_level(guard->conn());
    if (!level) return;
    for (const auto& [ticket, before] : tickets) {
      auto item = ticket_assessed_notification(guard->conn(), *level, ticket, before);
      if (!item) return;
      if (*item) items.push_back(std::move(**item));
    }
  }
  notify::notify_show(app, profile, std::move(items));
}

notify::NotifyItem ai_new_items_text(std::size_t count) { return notify::notify_summary_item(count); }

AiJobDoneNotify::AiJobDoneNotify(App* app, store::Store& store, std::string profile_id)
    : app_(app), store_(&store), profile_id_(std::move(profile_id)) {}

// Looked up at each call, so a hook built without an app picks up the process application once
// there is one.
App* AiJobDoneNotify::app() const { return app_ ? app_ : process_app(); }

// The two events go out for failed outcomes too, as the queue has changed either way; only the
// notification depends on the result.
void AiJobDoneNotify::operator()(std::int64_t id, const AiResult<AssessOutcome>& outcome) const {
  App* a = app();
  if (a) {
    emit_mail_changed(*a);
  } else {
    emit_event("mail-changed", Json());
  }
  // The status is copied out so that the guard is gone before the event is emitted.
  std::optional<AiQueueStatus> status;
  if (auto guard = store::store_lock(*store_)) {
    if (auto s = ai_queue_status_read(guard->conn())) status = std::move(*s);
  }
  if (status) emit_event("ai-queue", Json::parse(ai_queue_status_json(*status)));

  // The profile is checked before the ticket is examined: for an inactive profile the ticket must
  // not be marked as notified when nothing is shown.
  if (!outcome || !outcome->applied || !a || !profile_is_active(*a, profile_id_)) return;
  std::optional<notify::NotifyItem> item;
  {
    auto guard = store::store_lock(*store_);
    if (!guard) return;
    auto level = assessed_notify_level(guard->conn());
    if (!level) return;
    auto found = ticket_assessed_notification(guard->conn(), *level, id, outcome->priority_before);
    if (!found || !*found) return;
    item = std::move(**found);
  }
  // fetch_add returns the old value, so 0, 1 and 2 are shown and the fourth call sees 3. With five
  // tickets, shown reaches 5 and held 2.
  if (counters_->shown.fetch_add(1) < 3) {
    notify::notify_show(*a, profile_id_, {std::move(*item)});
  } else {
    counters_->held.fetch_add(1);
  }
}

// exchange reads and clears held in one step. Both counters are reset before the early return, so
// the next run starts afresh even without an app.
void AiJobDoneNotify::run_end() const {
  const std::uint32_t held = counters_->held.exchange(0);
  counters_->shown.store(0);
  App* a = app();
  if (held == 0 || !a) return;
  notify::notify_show(*a, profile_id_, {ai_new_items_text(held)});
}

// The profile id is fixed now, while the null app leaves the application to be looked up at each
// call.
AiJobDoneNotify ai_job_done_notify(store::Store& store) {
  App* app = process_app();
  return AiJobDoneNotify(nullptr, store, active_profile_id(app));
}

}  // namespace torvelle::ai
