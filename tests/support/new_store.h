// New profile databases for the tests' fixtures. Migrating an empty database costs about 80 ms of
// CPU (SQLite parses the growing schema again after each script), and most of the tests begin with
// one, each in a process of its own; so the first test of a test program's build migrates one
// database, keeps it in the build tree, and every later test copies it and opens the copy with
// store::open_store, which finds it at the current version. A database made by another build is
// never taken: the kept one is named after the test program's own file (path, size, change time).
// Safe to call from any test process at once: one of them migrates while the others wait, and the
// kept database is written aside and renamed into place whole.
#pragma once

#include <filesystem>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::test {

// store::open_store(path) for a path where no database is yet; one that exists (or its log) is
// opened as it is. Falls back to migrating at `path` when the kept database cannot be had.
Result<store::Connection> open_new_store(const std::filesystem::path& path);

}  // namespace torvelle::test
