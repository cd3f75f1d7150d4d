// Recomputing the tray icon's badge and tooltip from the active profile (or its locked state).
// Desktop services (tray) are not built yet: this does nothing.
#pragma once

namespace torvelle {
struct App;
}

namespace torvelle::services {

void tray_refresh(App& app);

}  // namespace torvelle::services
