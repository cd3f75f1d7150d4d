// Helpers for the store tests: databases built at a chosen schema version, and a normalised
// description of a schema for comparing two databases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/sqlite.h"

namespace torvelle::store::test {

// A database at `path` migrated by scripts 1..version only.
Connection open_at_version(const std::filesystem::path& path, std::uint32_t version);
// Every table, index, trigger and view with its SQL, white space collapsed, sorted by name.
std::string schema_dump(Connection& conn);
// White space runs reduced to one space, a trailing semicolon removed.
std::string normalise_sql(std::string_view sql);
// Runs one statement that must succeed.
void must_exec(Connection& conn, std::string_view sql);

}  // namespace torvelle::store::test
