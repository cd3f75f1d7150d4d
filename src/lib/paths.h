// The process-wide data directory (app_data_dir): set once by the setup sequence, read by any
// module that writes files beside the profiles (diagnostics log, caches). Unset until then.
// Where it lies by default, and whether the environment overrides it for a test-data run, which
// the setup sequence, the single-instance guard and the updater all ask.
#pragma once

#include <filesystem>
#include <optional>

#include "lib/error.h"

namespace torvelle {

// QUILLMAR_DATA_DIR when set (any value, the empty one included, taken unchanged), else
// $XDG_DATA_HOME (or ~/.local/share) followed by "pl.velmora.quillmar".
Result<std::filesystem::path> resolve_data_dir();
// True when QUILLMAR_DATA_DIR is set (a test-data run).
bool data_dir_overridden();

std::optional<std::filesystem::path> app_data_dir();
void set_app_data_dir(std::optional<std::filesystem::path> dir);

}  // namespace torvelle
