// The profile database's schema as an ordered list of migration scripts. Script n takes a
// database from schema version n - 1 to n; the list only ever grows, and a schema change is
// always a new script appended at its end. The texts are constant and safe to read from any
// thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace torvelle::store {

// The current schema version: the number of scripts.
inline constexpr std::uint32_t kSchemaVersion = 55;

// Scripts 1..kSchemaVersion, in order (element 0 is script 1).
std::span<const std::string_view> migration_scripts();

}  // namespace torvelle::store
