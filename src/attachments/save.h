// Writing attachments into places the user chose: the tests of a chosen folder and a chosen file
// path, the numbered series of free names in a folder (exclusive creation, so concurrent writers
// into one folder never share a name and nothing existing is overwritten), and the replacing
// write of one chosen path (a temporary file beside it renamed over it, so a failed write never
// leaves the old file cut short). Saved files are never executable. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::attachments {

inline constexpr std::size_t kMaxUniqueNames = 9999;

// Absolute (starting with "/") and an existing directory (links followed); otherwise "the chosen
// folder doesn't exist".
Status save_folder_check(std::string_view dir);
// Absolute, not an existing directory, with a last component that names a file (not "", "." or
// ".."); otherwise "invalid save location". A missing parent folder passes.
Status save_path_check(std::string_view path);

// Candidate i (from 1) of the series: the name; then "stem (i).ext" split at the last dot when
// that dot is not the first character, else "name (i)".
std::string unique_name_candidate(std::string_view name, std::size_t i);

// Writes `bytes` under the first free name of the series in `folder` and returns its path.
// Errors: "file name not allowed", an Io error (a partly written file is deleted), "too many
// files with this name in the chosen folder".
Result<std::filesystem::path> save_unique_file(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view bytes);

// Replaces (or creates) the file at `path` with `bytes` through a temporary file in the same
// folder; on failure the temporary file is removed and an existing file keeps its content.
Status file_replace(const std::filesystem::path& path, std::string_view bytes);

}  // namespace torvelle::attachments
