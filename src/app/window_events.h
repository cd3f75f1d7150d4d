// The window-event handler of both windows: closing "main" only hides it (the program keeps
// running until quit), "panel" hides as soon as it loses the focus (remembering when, for the
// tray's click handling), and "main" gaining the focus may start an update check. Main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/shell.h"

namespace torvelle::app {

// For CloseRequested: true keeps the window (it was hidden instead). The panel's hiding time is
// noted with the tray (tray::panel_hidden_at).
bool window_event_handler(Shell& shell, std::string_view window, WindowEvent event);

}  // namespace torvelle::app
