// New profile databases for the tests' fixtures. Migrating an empty database costs about 80 ms of
// CPU (SQLite parses the growing schema again after each script), and most of the tests begin with
// one, each in a process of its own; so one migrated database is kept per build of the test program
// (support/kept_file.h) and every test copies it and opens the copy with store::open_store, which
// finds it at the current version.
#pragma once

#include <filesystem>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::test {

// store::open_store(path) for a path where no database is yet; one that exists (or its log) is
// opened as it is. Falls back to migrating at `path` when the kept database cannot be had.
Result<store::Connection> open_new_store(const std::filesystem::path& path);

}  // namespace torvelle::test
