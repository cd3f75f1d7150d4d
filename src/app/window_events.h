// The window-event handler of both windows: closing "main" only hides it (the program keeps
// running until quit), "panel" hides as soon as it loses the focus (remembering when, for the
// tray's click handling), and "main" gaining the focus may start an update check. Main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/shell.h"

namespace torvelle::app {

// For CloseRequested: true keeps the window (it was hidden instead).
bool window_event_handler(Shell& shell, std::string_view window, WindowEvent event);

// Milliseconds since 1970 at which the panel last hid on losing the focus; 0 until then.
std::uint64_t panel_hidden_at();

}  // namespace torvelle::app
