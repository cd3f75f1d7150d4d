/*
 * Turns history commands into calls to the sync loader and its report into JSON. A folder load
 * first looks up the owning account, then fetches that account's password, then loads; the
 * account-wide load selects its own folders instead. A load that succeeds announces the mail
 * change before its JSON is returned. The pause flag is a stored setting, which the status query
 * reads and the pause command writes.
 */
#include "api/history_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>

#include "lib/mail_changed.h"
#include "lib/app.h"
#include "progress/progress.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/body_limit.h"
#include "sync/message_content.h"
#include "sync/schedule.h"

namespace torvelle::api {

namespace {

// The guard ends with this function, so the lock is free again before the caller starts its load.
Result<std::int64_t> folder_account(store::Store& store, std::int64_t folder_id) {
  auto g = TV_TRY(store::store_lock(store));
  return store::query_one<std::int64_t>(g.conn(), "SELECT account_id FROM folders WHERE id = ?1", folder_id);
}

Result<sync::HistoryLoadReport> run_load(store::Store& store, std::int64_t account_id,
                                         const std::vector<std::int64_t>& folders, sync::HistoryProfile profile) {
  const std::string password = TV_TRY(sync::default_password_source()(account_id));
  return sync::folder_history_load(store, folders, password, sync::history_load_options(profile), account_id);
}

void bodies_start(App& app) {
  if (app.store && app.sync) sync::history_bodies_start(app.store, app.sync);
}

}  // namespace

Json history_summary_json(const sync::HistoryLoadReport& r) {
  Json j = Json::object();
  j["loaded"] = r.loaded;
  j["headersOnly"] = r.headers_only;
  j["moved"] = r.moved;
  Json to = Json::object();
  for (const auto& [name, count] : r.moved_to) to[name] = count;
  j["movedTo"] = std::move(to);
  j["flagged"] = r.flagged;
  j["failedMoves"] = r.failed_moves;
  j["folders"] = r.folders;
  j["cancelled"] = r.cancelled;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  j["more"] = r.more;
  return j;
}

Result<Json> folder_load_older(App& app, store::Store& store, std::int64_t id) {
  const std::int64_t account = TV_TRY(folder_account(store, id));
  const auto report = TV_TRY(run_load(store, account, {id}, sync::HistoryProfile::LoadOlder));
  // An error inside the report fails this command before any change is announced; the
  // whole-history loads return it in their summary instead.
  if (report.error) return AppError::msg(*report.error);
  emit_mail_changed(app);
  Json j = Json::object();
  j["added"] = report.loaded;
  j["more"] = report.more;
  return j;
}

Result<Json> folder_load_all(App& app, store::Store& store, std::int64_t id) {
  const std::int64_t account = TV_TRY(folder_account(store, id));
  const auto report = TV_TRY(run_load(store, account, {id}, sync::HistoryProfile::LoadAll));
  // Runs even when the report carries an error or a cancel, since some messages may already be
  // loaded.
  emit_mail_changed(app);
  bodies_start(app);
  return history_summary_json(report);
}

Result<Json> account_load_all(App& app, store::Store& store, std::int64_t account_id) {
  // The password comes first: without it nothing could be loaded, whatever the folders.
  const std::string password = TV_TRY(sync::default_password_source()(account_id));
  std::vector<std::int64_t> folders;
  {
    auto g = TV_TRY(store::store_lock(store));
    // Besides folders that are off, unselectable or done, this leaves out those whose oldest_uid
    // is zero or NULL, as a comparison with NULL is not true.
    folders = TV_TRY(store::query_all<std::int64_t>(
        g.conn(),
        "SELECT id FROM folders WHERE account_id = ?1 AND mode != 'off' AND selectable = 1 AND oldest_uid > 0 "
        "AND history_done = 0 ORDER BY id",
        account_id));
  }
  const auto report =
      TV_TRY(sync::folder_history_load(store, folders, password,
                                       sync::history_load_options(sync::HistoryProfile::AccountLoadAll), account_id));
  emit_mail_changed(app);
  bodies_start(app);
  return history_summary_json(report);
}

Result<Json> history_estimate(store::Store& store, std::vector<std::int64_t> folder_ids) {
  auto g = TV_TRY(store::store_lock(store));
  std::int64_t remaining = 0;
  std::int64_t folders = 0;
  bool any_full = false;
  using Row = std::tuple<std::optional<std::int64_t>, std::int64_t, std::string, std::int64_t>;
  for (const std::int64_t id : folder_ids) {
    const auto row = TV_TRY(store::query_optional<Row>(
        g.conn(),
        "SELECT f.status_messages, (SELECT count(*) FROM messages m WHERE m.folder_id = f.id AND m.uid > 0), "
        "f.mode, f.history_done FROM folders f WHERE f.id = ?1",
        id));
    if (!row) continue;
    const auto& [status, stored, mode, done] = *row;
    if (done != 0 || mode == "off") continue;
    // A status of 1000 with 400 stored adds 600. A NULL status counts as 0, and the clamp keeps a
    // folder storing more than its status from lowering the total.
    remaining += std::max<std::int64_t>(0, status.value_or(0) - stored);
    ++folders;
    if (mode == "full") any_full = true;
  }
  const auto budget = TV_TRY(sync::body_storage_usage_get(g.conn()));
  std::int64_t fit = 0;
  // The average is the divisor, so it must be above zero. With 5000 left and an average of 200, 25
  // bodies fit, but only 10 are reported if `remaining` is 10; an overdrawn budget gives 0.
  if (any_full && budget.average_body > 0) {
    fit = std::min(std::max<std::int64_t>(0, budget.remaining) / budget.average_body, remaining);
  }
  Json j = Json::object();
  j["remaining"] = remaining;
  j["bodiesFit"] = fit;
  j["folders"] = folders;
  return j;
}

Result<Json> bodies_status(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  const std::int64_t pending = TV_TRY(store::query_one<std::int64_t>(
      g.conn(),
      "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.body_pending = 1 AND m.uid > 0 AND f.mode = 'full'"));
  const auto setting = store::settings_get(g.conn(), "history.bodies_paused");
  // A missing setting or a failed read counts as not paused; only the exact text "1" means paused.
  const bool paused = setting.ok() && setting.value() && *setting.value() == "1";
  Json j = Json::object();
  j["paused"] = paused;
  j["pending"] = pending;
  return j;
}

Status bodies_set_paused(App& app, store::Store& store, bool paused) {
  {
    // The flag is stored before the loader is cancelled or started, so that it does not go on
    // under the old value. The block also releases the lock first.
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::settings_set(g.conn(), "history.bodies_paused", paused ? "1" : "0"));
  }
  if (paused) {
    // The loader sees the stored pause only between batches; cancelling its folders ends the
    // batch it is in.
    for (const auto& p : progress::progress_registry().list()) {
      // Folders whose progress entry is in another phase are left running.
      if (p.phase == "body") progress::progress_cancel(p.folder_id);
    }
  } else {
    bodies_start(app);
  }
  return {};
}

}  // namespace torvelle::api
