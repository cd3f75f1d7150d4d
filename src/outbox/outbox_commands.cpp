/*
 * Backs the outbox commands: queueing, listing, previewing, rescheduling, taking back and deleting
 * messages, along with compose settings, attachment details and direct sending. The status column
 * decides who may touch a row: changes here apply only to waiting or failed ones, so an item being
 * sent is left alone. Commands change the row under the store lock, release it, then wake the
 * queue where its work changed and emit the change event. A scheduled item that replaces a server
 * draft also starts a background task that removes that draft.
 */
#include "outbox/outbox_commands.h"

#include <nlohmann/json.hpp>

#include "attachments/local_files.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/json.h"
#include "lib/mail_changed.h"
#include "lib/tasks.h"
#include "outbox/queue.h"
#include "profiles/profiles.h"
#include "html/mail_sanitize.h"
#include "mail/server_jobs_wake.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/server_jobs.h"
#include "sync/sync_state.h"
#include "runtime/local_time.h"

namespace torvelle::outbox {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChanged = "outbox-changed";

AppError gone_or_sent() {
  return msg_error("tej wiadomości nie ma już w kolejce (została wysłana albo usunięta)",
                   "this message is no longer in the queue (it was sent or deleted)");
}
AppError gone_or_sending() {
  return msg_error("tej wiadomości nie ma już w kolejce albo właśnie jest wysyłana",
                   "this message is no longer in the queue or is being sent right now");
}

// Gives an empty path when there are no profiles; outbox_delete checks for that before it removes
// a directory.
fs::path root_of(App& app) { return app.profiles ? outbox_files_root(*app.profiles) : fs::path(); }

// The replaced draft of a scheduled item goes at once; the stored input then stops naming it.
void draft_cleanup(const std::shared_ptr<store::Store>& shared, std::int64_t account_id, DraftRef draft,
                   std::int64_t id, std::stop_token stop) {
  // Every failure in this function just ends it, as there is no caller to tell. Until the draft is
  // removed, the stored input keeps naming it.
  if (!shared || stop.stop_requested()) return;
  store::Store& store = *shared;
  std::uint64_t generation = 0;
  imap::ImapSettings settings;
  {
    auto guard = store::store_lock(store);
    if (!guard) return;
    // Kept from the first lock and handed to draft_copy_remove and store_relock, since the lock is
    // not held during the keychain and network steps.
    generation = guard->generation();
    auto s = imap::account_imap_settings_get(guard->conn(), account_id);
    if (!s) return;
    settings = std::move(*s);
  }
  auto password = imap::keychain_password_get(account_id);
  if (!password) return;
  auto session = imap::imap_connect(settings, *password, account_id, stop);
  if (!session) return;
  session->client().set_deadline(runtime::Deadline::after(std::chrono::seconds(60)));
  Status removed = draft_copy_remove(*session, store, draft, account_id, generation);
  (void)imap::imap_logout(*session);
  // The reference in the stored input may be cleared only after a successful removal; otherwise
  // the draft would stay on the server with nothing naming it.
  if (!removed) return;
  if (auto guard = store::store_relock(store, generation)) {
    // The input is read again because the row may have changed or gone during the network work.
    // The waiting condition, repeated in the update, keeps this from rewriting an item that is
    // being sent.
    auto text = store::query_optional<std::string>(guard->conn(),
                                                   "SELECT input FROM outbox WHERE id = ?1 AND status = 'waiting'", id);
    // The outer test is for a failed query, the inner one for no matching row.
    if (text && *text) {
      if (auto in = send_input_from_json(**text)) {
        in->replaces_draft.reset();
        if (auto json = send_input_to_json(*in)) {
          (void)store::execute(guard->conn(), "UPDATE outbox SET input = ?1 WHERE id = ?2 AND status = 'waiting'",
                               *json, id);
        }
      }
    }
  }
  // Sent even when the input could not be updated, because the draft itself has been removed by
  // now.
  if (App* process = process_app()) emit_mail_changed(*process);
}

}  // namespace

// Reads the item's input and starts the task only if it names a replaced draft. Calling it again
// after a finished cleanup does nothing, as the reference is gone from the input. Errors are
// dropped, so the calling command still succeeds.
void outbox_draft_cleanup_start(App& app, std::int64_t id) {
  if (!app.store) return;
  std::optional<SendInput> input;
  {
    auto guard = store::store_lock(*app.store);
    if (!guard) return;
    auto text = store::query_optional<std::string>(guard->conn(), "SELECT input FROM outbox WHERE id = ?1", id);
    if (!text || !*text) return;
    auto in = send_input_from_json(**text);
    if (!in) return;
    input = std::move(*in);
  }
  if (!input->replaces_draft) return;
  // The task holds its own shared pointer to the store and copies of the values, so nothing refers
  // to this function's locals once it returns.
  spawn_profile_task([store = app.store, account = input->account_id, draft = *input->replaces_draft,
                      id](std::stop_token stop) { draft_cleanup(store, account, draft, id, stop); });
}

// Describes files for display and never fails: a file that cannot be measured is listed with size
// 0, and unreadable JSON gives an empty array. attachment_info is the strict counterpart.
Json outbox_attachment_files(const std::vector<std::string>& paths) {
  std::vector<attachments::LocalFile> files;
  for (const std::string& p : paths) {
    attachments::LocalFile f;
    f.path = p;
    f.name = fs::path(p).filename().string();
    std::error_code ec;
    auto size = fs::file_size(p, ec);
    // On error file_size returns the largest possible value, which must not reach the list as a
    // size.
    f.size = ec ? 0 : size;
    files.push_back(std::move(f));
  }
  std::string text;
  attachments::attachment_files_json(files, text);
  auto parsed = json_parse_strict(text);
  return parsed ? *parsed : Json::array();
}

Result<OutboxItem> outbox_queue(App& app, store::Store& store, SendInput input, std::optional<std::int64_t> send_at) {
  OutboxItem item = TV_TRY(outbox_queue_into(store, root_of(app), std::move(input), send_at));
  // Only an item with a send time starts the cleanup here; for any other, the replaced draft stays
  // in the input.
  if (send_at) outbox_draft_cleanup_start(app, item.id);
  emit_event(kChanged, nullptr);
  return item;
}

Result<Json> outbox_status(store::Store& store) {
  std::vector<OutboxNotice> notices = outbox_notices_copy();
  std::vector<OutboxItem> items = TV_TRY(outbox_items_load(store, OutboxItems::Listed));
  Json out = Json::object();
  out["items"] = Json::array();
  for (const auto& i : items) out["items"].push_back(to_json(i));
  out["notices"] = Json::array();
  for (const auto& n : notices) out["notices"].push_back(to_json(n));
  // In milliseconds, the unit send_at is checked in, so remaining times can be worked out against
  // this clock.
  out["now"] = now_ms();
  return out;
}

Result<Json> outbox_preview(App&, store::Store& store, std::int64_t id) {
  auto item = TV_TRY(outbox_item_get(store, id));
  if (!item) return gone_or_sent();
  std::optional<std::string> text;
  {
    // The item and its input come from two separate reads. The row can go between them, which is
    // why there is a second check for it.
    auto guard = TV_TRY(store::store_lock(store));
    text = TV_TRY(store::query_optional<std::string>(guard.conn(), "SELECT input FROM outbox WHERE id = ?1", id));
  }
  if (!text) return gone_or_sent();
  SendInput in = TV_TRY(send_input_from_json(*text));
  Json out = Json::object();
  out["item"] = to_json(*item);
  out["to"] = in.to;
  out["cc"] = in.cc;
  out["bcc"] = in.bcc;
  // The stored HTML is sanitized for showing only, with remote content refused; the row keeps its
  // text.
  out["html"] = html::sanitize_html(in.html, /*allow_remote=*/false).clean_html;
  out["files"] = outbox_attachment_files(in.attachments);
  return out;
}

Result<OutboxItem> outbox_reschedule(App& app, store::Store& store, std::int64_t id, std::int64_t send_at) {
  // The time must lie strictly after now and no later than kLastSendAt; a time equal to now is
  // refused.
  if (send_at <= now_ms() || send_at > kLastSendAt) return pick_future_time_error();
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The status test sits in the UPDATE itself, so checking and changing are one step. A failed
    // item returns to waiting with its error cleared. Zero changed rows means the id is unknown or
    // the item has another status.
    int changed = TV_TRY(store::execute(guard.conn(),
                                        "UPDATE outbox SET send_at = ?1, kind = ?2, status = 'waiting', error = NULL "
                                        "WHERE id = ?3 AND status IN ('waiting', 'failed')",
                                        send_at, std::string("scheduled"), id));
    if (changed == 0) return gone_or_sending();
  }
  outbox_wake().notify();
  auto item = TV_TRY(outbox_item_get(store, id));
  // The lock was released after the update, so the item can have left the queue before this read.
  if (!item) return msg_error("wiadomość zniknęła z kolejki", "the message is no longer in the queue");
  // The item may have been queued without a send time, in which case its replaced draft has not
  // been cleaned up yet.
  outbox_draft_cleanup_start(app, id);
  emit_event(kChanged, nullptr);
  return std::move(*item);
}

// Makes the item due by setting its send time to the present and waking the queue; the sending
// does not happen in this call. The kind column is left as it was.
Status outbox_send_now(store::Store& store, std::int64_t id) {
  {
    auto guard = TV_TRY(store::store_lock(store));
    int changed = TV_TRY(store::execute(guard.conn(),
                                        "UPDATE outbox SET send_at = ?1, status = 'waiting', error = NULL WHERE id = "
                                        "?2 AND status IN ('waiting', 'failed')",
                                        now_ms(), id));
    if (changed == 0) return gone_or_sending();
  }
  outbox_wake().notify();
  emit_event(kChanged, nullptr);
  return {};
}

// Removes the item from the queue and returns its input and file list, so that it can be edited
// again. Unlike outbox_delete it leaves the item's directory alone, since the returned input still
// lists attachment paths.
Result<Json> outbox_take_back(store::Store& store, std::int64_t id) {
  std::string text;
  {
    auto guard = TV_TRY(store::store_lock(store));
    using Row = std::tuple<std::string, std::string>;
    auto row = TV_TRY(store::query_optional<Row>(guard.conn(), "SELECT input, status FROM outbox WHERE id = ?1", id));
    if (!row) return gone_or_sent();
    const std::string& status = std::get<1>(*row);
    if (status != "waiting" && status != "failed") {
      return msg_error("za późno: wiadomość jest już wysyłana", "too late: the message is already being sent");
    }
    // Runs under the same guard as the status read above, so the delete needs no status condition
    // of its own.
    TV_TRY(store::execute(guard.conn(), "DELETE FROM outbox WHERE id = ?1", id));
    text = std::move(std::get<0>(*row));
  }
  SendInput in = TV_TRY(send_input_from_json(text));
  Json out = Json::object();
  out["input"] = send_input_to_value(in);
  out["files"] = outbox_attachment_files(in.attachments);
  outbox_wake().notify();
  emit_event(kChanged, nullptr);
  return out;
}

Status outbox_delete(App& app, store::Store& store, std::int64_t id) {
  {
    auto guard = TV_TRY(store::store_lock(store));
    int changed = TV_TRY(
        store::execute(guard.conn(), "DELETE FROM outbox WHERE id = ?1 AND status IN ('waiting', 'failed')", id));
    if (changed == 0) {
      return msg_error("tej wiadomości nie można już anulować (jest wysyłana albo jej nie ma)",
                       "this message can no longer be canceled (it is being sent or is gone)");
    }
  }
  // Comes after the row is deleted, so an item that is refused above keeps its files.
  if (app.profiles) outbox_item_dir_remove(root_of(app), id);
  outbox_wake().notify();
  emit_event(kChanged, nullptr);
  return {};
}

// Notices are not rows of the store, so no lock is taken. The event goes out whether or not the id
// was found.
Status outbox_notice_dismiss(std::uint64_t id) {
  outbox_notices_remove(id);
  emit_event(kChanged, nullptr);
  return {};
}

Result<std::int64_t> outbox_undo_get(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  return undo_seconds_load(guard.conn());
}

Result<std::int64_t> outbox_undo_set(store::Store& store, std::uint32_t seconds) {
  // Only these five values are accepted; 0 is one of them, while 15, for example, is refused and
  // the old setting stays.
  if (seconds != 0 && seconds != 5 && seconds != 10 && seconds != 20 && seconds != 30) {
    return msg_error("nieobsługiwany czas na cofnięcie", "unsupported undo time");
  }
  auto guard = TV_TRY(store::store_lock(store));
  TV_TRY(store::settings_set(guard.conn(), "compose.undo_seconds", std::to_string(seconds)));
  return static_cast<std::int64_t>(seconds);
}

Result<bool> draft_autosave_get(store::Store& store) {
  auto guard = TV_TRY(store::store_lock(store));
  auto v = TV_TRY(store::settings_get(guard.conn(), "compose.autosave"));
  // Autosave is on by default: a missing setting, or any value but "0", reads as true.
  return !(v && *v == "0");
}

Result<bool> draft_autosave_set(store::Store& store, bool enabled) {
  auto guard = TV_TRY(store::store_lock(store));
  TV_TRY(store::settings_set(guard.conn(), "compose.autosave", enabled ? "1" : "0"));
  return enabled;
}

// All or nothing: the first path that cannot be read or is not a regular file fails the whole call
// with a message naming it.
Result<Json> attachment_info(std::vector<std::string> paths) {
  std::vector<attachments::LocalFile> files;
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(p, ec);
    if (ec) {
      return AppError::msg(i18n::trf("nie można odczytać pliku {path}: {error}", "can't read file {path}: {error}",
                                     {i18n::arg("path", p), i18n::arg("error", ec.message())}));
    }
    if (!fs::is_regular_file(st)) {
      return AppError::msg(i18n::trf("to nie jest plik: {path}", "not a file: {path}", {i18n::arg("path", p)}));
    }
    attachments::LocalFile f;
    f.path = p;
    f.name = fs::path(p).filename().string();
    if (f.name.empty()) f.name = p;
    f.size = fs::file_size(p, ec);
    if (ec) {
      return AppError::msg(i18n::trf("nie można odczytać pliku {path}: {error}", "can't read file {path}: {error}",
                                     {i18n::arg("path", p), i18n::arg("error", ec.message())}));
    }
    files.push_back(std::move(f));
  }
  std::string text;
  attachments::attachment_files_json(files, text);
  return json_parse_strict(text);
}

// Takes Unix seconds and returns instants in milliseconds. Days are counted as local day numbers
// and turned into instants per day and hour, rather than by adding 24 hours to now.
Json outbox_later_options_at(std::int64_t now) {
  const std::int64_t today = runtime::local_day_of(now);
  const int w = runtime::iso_weekday(today) - 1;  // Monday 0 .. Sunday 6
  const std::int64_t tomorrow = today + 1;
  // Always a later day: on a Monday w is 0 and this gives today + 7, on a Wednesday today + 5. On
  // a Sunday it is today + 1, so this choice and tomorrowMorning name the same instant.
  const std::int64_t monday = today + (7 - w);
  Json out = Json::array();
  auto add = [&](const char* preset, std::int64_t day, int hour) {
    Json o = Json::object();
    o["preset"] = preset;
    o["at"] = runtime::local_hour_instant(day, hour) * 1000;
    out.push_back(std::move(o));
  };
  add("tomorrowMorning", tomorrow, 8);
  add("tomorrowNoon", tomorrow, 13);
  add("monday", monday, 8);
  return out;
}

Json outbox_later_options() { return outbox_later_options_at(runtime::clock().unix_seconds()); }

// Sends at once through send_direct, without a queue row or undo time. Sync, the server jobs and
// the change event are triggered only after it succeeds.
Result<DirectSendResult> send_message(App& app, store::Store& store, SyncState& sync, SendInput input) {
  std::string password = TV_TRY(imap::keychain_password_get(input.account_id));
  DirectSendResult r = TV_TRY(send_direct(store, input, password));
  sync::sync_now_signal(sync);
  mail::server_job_wake().notify();
  emit_mail_changed(app);
  return r;
}

}  // namespace torvelle::outbox
