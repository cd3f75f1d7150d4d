#include "desktop/notify_actions.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "desktop/notify.h"
#include "folder_roles/folder_roles.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/events.h"
#include "lib/mail_changed.h"
#include "lib/shell.h"
#include "platform/tray.h"
#include "profiles/profiles.h"
#include "runtime/task.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/flags/flag_jobs.h"
#include "sync/message_content.h"
#include "sync/message_move.h"
#include "mail/server_jobs_wake.h"

namespace torvelle::notify_actions {

namespace {

using Kind = NotificationActionKind;

struct ClickData {
  std::string profile;
  std::int64_t message = 0;
};

// Only a string profile and an integer message that fits 64 signed bits count; a fractional
// number, a text or anything else is as good as absent.
std::optional<ClickData> click_data(const Json& extra) {
  if (!extra.is_object()) return std::nullopt;
  auto profile = extra.find("profile");
  auto message = extra.find("message");
  if (profile == extra.end() || !profile->is_string()) return std::nullopt;
  if (message == extra.end()) return std::nullopt;
  ClickData data;
  data.profile = profile->get<std::string>();
  if (message->is_number_unsigned()) {
    const auto value = message->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    data.message = static_cast<std::int64_t>(value);
  } else if (message->is_number_integer()) {
    data.message = message->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return data;
}

AppError no_such_message() { return AppError::msg(i18n::tr("nie ma takiej wiadomości", "no such message")); }

Status mark_read(App& app, std::int64_t message_id) {
  {
    auto g = TV_TRY(store::store_lock(*app.store));
    sync::FlagChange change;
    change.seen = true;
    auto outcomes = TV_TRY(sync::message_flags_set(g.conn(), {message_id}, change));
    for (const sync::FlagOutcome& o : outcomes) {
      if (!o.ok) return AppError::msg(o.error.value_or(no_such_message().text()));
    }
  }
  mail::server_jobs_wake();
  return {};
}

Status archive(App& app, std::int64_t message_id) {
  std::int64_t archive_id = 0;
  std::int64_t folder_id = 0;
  {
    auto g = TV_TRY(store::store_lock(*app.store));
    auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::int64_t>>(
        g.conn(), "SELECT f.account_id, m.folder_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
        message_id)));
    if (!row) return no_such_message();
    const auto [account_id, folder] = *row;
    folder_id = folder;
    auto target = TV_TRY(folder_roles::folder_by_role_get(g.conn(), account_id, "archive"));
    if (!target) {
      return AppError::msg(
          i18n::tr("To konto nie ma folderu „Archiwum”.", "This account has no Archive folder."));
    }
    archive_id = target->id;
  }
  if (folder_id == archive_id) return {};
  auto results = TV_TRY(sync::messages_move_to_folder(*app.store, {message_id}, archive_id,
                                                       sync::default_password_source()));
  for (const sync::MoveResult& r : results) {
    if (r.ok || r.skipped) continue;
    return AppError::msg(r.error.value_or(i18n::tr("nie udało się", "failed")));
  }
  return {};
}

void open_message(App& app, std::int64_t message_id, bool reply) {
  show_main(app);
  if (!app.store) return;
  Json payload;
  {
    auto g = store::store_lock(*app.store);
    if (!g.ok()) return;
    auto row = store::query_optional<std::tuple<std::int64_t, std::optional<std::int64_t>>>(
        g->conn(), "SELECT folder_id, ticket_id FROM messages WHERE id = ?1", message_id);
    if (!row.ok() || !row->has_value()) return;
    const auto& [folder_id, ticket_id] = **row;
    payload = Json::object();
    payload["messageId"] = message_id;
    payload["folderId"] = folder_id;
    payload["ticketId"] = ticket_id ? Json(*ticket_id) : Json(nullptr);
    payload["reply"] = reply;
  }
  event_sink().emit_to("main", "notification-open", payload);
}

}  // namespace

NotificationAction notification_action_decide(App& app, std::string_view action, const Json& extra) {
  std::optional<ClickData> data = click_data(extra);
  // Click data of another profile, or of a locked one, must not act on the open database.
  if (data && (!app.profiles || app.profiles->locked.load() || app.profiles->active_id() != data->profile)) {
    data.reset();
  }
  NotificationAction decided;
  if (action == "tap" || action == "reply") {
    decided.kind = data ? Kind::Open : Kind::Focus;
    if (data) {
      decided.message = data->message;
      decided.reply = action == "reply";
    }
  } else if (data && (action == "read" || action == "archive")) {
    decided.kind = action == "read" ? Kind::MarkRead : Kind::Archive;
    decided.message = data->message;
  }
  return decided;
}

void notification_action_listener(App& app, std::string_view action, const Json& extra) {
  NotificationAction decided = notification_action_decide(app, action, extra);
  if (decided.kind == Kind::Nothing) return;
  App* handle = &app;
  (void)runtime::spawn([handle, decided] { notification_action_run(*handle, decided); });
}

void notification_action_run(App& app, const NotificationAction& action) {
  switch (action.kind) {
    case Kind::Nothing: return;
    case Kind::Focus: show_main(app); return;
    case Kind::Open: open_message(app, action.message, action.reply); return;
    case Kind::MarkRead:
    case Kind::Archive: break;
  }
  Status done = !app.store ? Status(store::profile_locked_error())
                : action.kind == Kind::MarkRead ? mark_read(app, action.message)
                                                : archive(app, action.message);
  if (!done) notification_action_failed(app, done.error());
  emit_mail_changed(app);
}

void notification_action_failed(App& app, const AppError& error) {
  if (!app.shell) return;
  platform::Notification n;
  n.title = i18n::tr("Nie udało się wykonać akcji", "The action couldn't be completed");
  n.body = error_display(error);
  app.shell->notifications().show(std::move(n));
}

void show_main(App& app) {
  Shell* shell = app.shell;
  if (!shell) return;
  shell->run_on_main([shell] { shell->show_main(); });
}

void notification_actions_register(App& app) {
  if (!app.shell) return;
  notify::register_notification_actions(app);
  App* handle = &app;
  app.shell->notifications().set_listener(
      [handle](const std::string& action, const Json& extra) { notification_action_listener(*handle, action, extra); });
}

}  // namespace torvelle::notify_actions
