// The desktop's notifications through libnotify (the freedesktop notification service on the
// session bus). Buttons are added only when the server lists the "actions" capability, and the
// body is escaped when it lists "body-markup", since mail subjects are not markup. The click data
// of each notification are kept until it closes; a click on the body arrives from the server as
// "default" and is reported as "tap". Shown from any thread: the work is posted to the GLib main
// context, on whose thread the listener is also called.
#pragma once

#include <memory>
#include <string>

#include "platform/tray.h"

namespace torvelle::platform {

// `app_name` is what the server shows as the sender. Without a reachable server the backend
// still accepts everything and shows nothing.
std::unique_ptr<NotificationBackend> make_libnotify_notifications(const std::string& app_name);

// Text for a notification body on a server that reads markup: &, < and > escaped.
std::string notification_body_escape(std::string_view text);

}  // namespace torvelle::platform
