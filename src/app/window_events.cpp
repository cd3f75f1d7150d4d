/*
 * Matches a window name and an event and returns true only when it has dealt with a close request
 * itself; other combinations, the handled focus events included, give false.
 */
#include "app/window_events.h"

#include <chrono>

#include "desktop/tray/tray.h"
#include "desktop/update/update_loop.h"
#include "lib/app.h"
#include "lib/paths.h"
#include "runtime/clock.h"

namespace torvelle::app {

bool window_event_handler(Shell& shell, std::string_view window, WindowEvent event) {
  if (window == "main" && event == WindowEvent::CloseRequested) {
    shell.hide_window("main");
    return true;
  }
  if (window == "main" && event == WindowEvent::FocusGained) {
    if (App* app = process_app(); app && !data_dir_overridden()) update::update_focus_trigger(*app);
    return false;
  }
  if (window == "panel" && event == WindowEvent::FocusLost) {
    shell.hide_window("panel");
    // A wall clock before 1970 gives a negative count, which would become a huge unsigned number,
    // so 0 is noted instead.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  runtime::clock().wall().time_since_epoch())
                  .count();
    tray::panel_hidden_note(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
  }
  return false;
}

}  // namespace torvelle::app
