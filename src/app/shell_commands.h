// The shell commands that run to their end on the main thread inside the dispatcher: windows
// (theme, zoom), the UI language with the menus and the tray, the update view and restart, the
// sync scheduler's wake-up and one quick database read. Each answers before the dispatcher
// returns, except update_restart, which restarts the program instead. Main thread only. Locks
// are taken one after another, never nested, Profiles before Store; message_full_size waits for
// the Store lock here. The automatic-update switch is the updater's (desktop/update/update_commands.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "desktop/update/update_state.h"

namespace torvelle {
struct App;
struct SyncState;
namespace store {
class Store;
}
namespace profiles {
class Profiles;
}
}  // namespace torvelle

namespace torvelle::app {

// The stored size of a message, also of one stored only in part; "profile is locked", "no such
// message" or the database error otherwise.
Result<std::int64_t> message_full_size(store::Store& store, std::int64_t message_id);

UpdateStatus update_status(UpdateState& update);
// Asks the shell to restart the program. Its value tells the dispatcher to give no answer.
Json update_restart(App& app);

// Wakes the sync scheduler; calls while a wake-up is pending add nothing. Never waits.
void sync_now(SyncState& sync);

// "light", "dark", anything else follows the system; for the whole application.
void theme_set(App& app, std::string_view theme);
// The zoom factor of every web view: `scale` within 0.8 to 1.3 (not a finite number: 1.0).
void ui_zoom_set(App& app, double scale);
double ui_zoom_factor(double scale);

// `choice` ("pl", "en", "de"; anything else follows the system) is saved as the language of
// profiles.json when it differs from the saved one; a failing write fails the call with the
// language unchanged. The UI language becomes `lang` when it is one of the three codes, else the
// choice's, else the system's; a change rebuilds the tray menu, relabels the application menu
// and refreshes the tray.
Status app_language_set(App& app, profiles::Profiles& profiles, std::string_view choice, std::string_view lang);

}  // namespace torvelle::app
