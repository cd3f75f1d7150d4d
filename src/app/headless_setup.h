// The start-up of torvelle-headless, as far as the desktop setup sequence is built in this tree:
// the folder-progress sink, the data directory (QUILLMAR_DATA_DIR, else the user's data folder)
// with the two caches removed, the credential store, profiles.json loaded and written back, the
// active profile's database opened unless that profile asks for its password at start, the
// managed objects registered in `app` (which becomes the process application), the per-profile
// tasks of an open profile, the MCP server start and the auto-lock timer. Main thread, once,
// before the first command. A failure stops the start.
#pragma once

#include <filesystem>

#include "lib/app.h"
#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle::app {

// QUILLMAR_DATA_DIR when set (any value, the empty one included), else $XDG_DATA_HOME (or
// ~/.local/share) followed by "pl.velmora.quillmar".
Result<std::filesystem::path> headless_data_dir();

Status headless_setup(Shell& shell, App& app);

}  // namespace torvelle::app
