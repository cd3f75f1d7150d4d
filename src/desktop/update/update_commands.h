// The commands update_check and update_install over the process updater configuration. The
// check is refused with test data (QUILLMAR_DATA_DIR present, even empty). Both block on the
// network and run as tasks.
#pragma once

#include "lib/error.h"
#include "desktop/update/update_state.h"

namespace torvelle {
struct App;
}

namespace torvelle::update {

// Both reach UpdateState through the application (it is registered in every run).
Result<UpdateStatus> update_check_command(App& app);
Result<UpdateStatus> update_install_command(App& app);

}  // namespace torvelle::update
