// The process-wide data directory (app_data_dir): set once by the setup sequence, read by any
// module that writes files beside the profiles (diagnostics log, caches). Unset until then.
#pragma once

#include <filesystem>
#include <optional>

namespace torvelle {

std::optional<std::filesystem::path> app_data_dir();
void set_app_data_dir(std::optional<std::filesystem::path> dir);

}  // namespace torvelle
