// A folder's existence check that also gives the folder's own AI instructions, for the folder
// tools and settings. Runs on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <string>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::folder_roles {

// The folder's own stored AI instructions (possibly empty); "No such folder." without a row, in
// the UI language.
Result<std::string> folder_exists_check(store::Connection& conn, std::int64_t folder_id);

}  // namespace torvelle::folder_roles
