// The tray icon of the GTK shell: a GtkStatusIcon, the Linux tray (XEmbed, on X11 or XWayland)
// that reports the release of the left button and the icon's rectangle, which the panel toggle
// and its placement need. The menu opens on the right button only. The main window's taskbar
// badge becomes the LauncherEntry count on the session bus. create and set_menu run on the main
// thread; the state setters post their change to the GLib main context.
#pragma once

#include <memory>
#include <string>

#include "platform/tray.h"

namespace torvelle::platform {

// `desktop_id` names the program's desktop file for the launcher count ("torvelle.desktop").
std::unique_ptr<TrayBackend> make_gtk_tray(const std::string& desktop_id);

}  // namespace torvelle::platform
