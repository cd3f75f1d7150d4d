// The commands update_check and update_install over the process updater configuration, and the
// automatic-update switch that the background checks obey. The check is refused with test data
// (QUILLMAR_DATA_DIR present, even empty). Both block on the network and run as tasks; the
// switch runs on the main thread and waits for the Store lock (Profiles before Store, never
// nested).
#pragma once

#include "lib/error.h"
#include "desktop/update/update_state.h"

namespace torvelle {
struct App;
namespace profiles {
class Profiles;
}
}  // namespace torvelle

namespace torvelle::update {

// Both reach UpdateState through the application (it is registered in every run).
Result<UpdateStatus> update_check_command(App& app);
Result<UpdateStatus> update_install_command(App& app);

// The automatic-update switch: autoUpdate of profiles.json when set; else the open profile's
// setting update_auto, off only for the exact text "0"; else on (never set, profile locked, read
// failed). The updater's own checks read it the same way.
bool update_auto_get(App& app);
// autoUpdate saved in profiles.json (failing with that write's error, the value then kept in
// memory only), then update_auto "1" or "0" in the open profile, where a locked profile or a
// failed write is ignored. Answers `enabled`.
Result<bool> update_auto_set(App& app, profiles::Profiles& profiles, bool enabled);

}  // namespace torvelle::update
