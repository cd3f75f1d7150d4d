// What a click on a desktop notification does. The listener reads the click data a notification
// about a message carries (`profile`, a string; `message`, an integer), trusts them only while
// that profile is the active, unlocked one, and decides an action from the action id; one task
// per activation then carries it out: open the message in the main window ("notification-open"
// to the main window only), mark it read (queued for the server, whose job task is woken), or
// move it to its account's Archive folder. Read and archive report a failure with a notification
// of its own and announce "mail-changed" either way. Click data that do not hold never touch the
// database. The listener runs on any thread and holds the profile list's lock only to read the
// active profile; the task takes the Store lock for its few statements only, and releases it
// before the move, which takes it itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}

namespace torvelle::notify_actions {

enum class NotificationActionKind : std::uint8_t { Focus, Open, MarkRead, Archive, Nothing };

struct NotificationAction {
  NotificationActionKind kind = NotificationActionKind::Nothing;
  std::int64_t message = 0;  // Open, MarkRead, Archive
  bool reply = false;        // Open: start a reply
  bool operator==(const NotificationAction&) const = default;
};

// The decision for one activation: `action` is "tap", "reply", "read", "archive" or anything
// else; `extra` the notification's extra values (null when the backend has lost them).
NotificationAction notification_action_decide(App& app, std::string_view action, const Json& extra);

// The notification backend's listener: decides and spawns notification_action_run; never waits.
void notification_action_listener(App& app, std::string_view action, const Json& extra);
// Carries one action out (blocks; runs as a task).
void notification_action_run(App& app, const NotificationAction& action);
// The notice of a failed read or archive: the error's display text under "The action couldn't
// be completed", without buttons.
void notification_action_failed(App& app, const AppError& error);

// Hides the panel and brings the main window to the front (posted to the main thread). Also
// the command show_main.
void show_main(App& app);

// Start-up: the mail action type, then the listener on the shell's notification backend, which
// keeps the application handle for the life of the process.
void notification_actions_register(App& app);

}  // namespace torvelle::notify_actions
