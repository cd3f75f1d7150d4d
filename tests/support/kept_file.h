// Files that the tests make once and keep in the build tree: every test runs in a process of its
// own, so set-up that costs seconds (a migrated database, a generated model) is made by the first
// test that needs it and read by the rest. A kept file belongs to one build of the running test
// program (its name carries the program file's path, size, change time and inode), so what an
// older build made is never read, and the program's older files are removed when a new one is
// kept. Any test process may ask at once: one makes the file, under a lock, while the others wait;
// it is written aside and renamed into place whole.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace torvelle::test {

// The kept file `name` (a file name) in the build tree's folder `folder`. When it is missing,
// `make` writes it at the path it is given and returns whether it succeeded. Empty when the file
// cannot be had (the caller then does the work itself).
std::filesystem::path kept_file(std::string_view folder, std::string_view name,
                                const std::function<bool(const std::filesystem::path&)>& make);

}  // namespace torvelle::test
