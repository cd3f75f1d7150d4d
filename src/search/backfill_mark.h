// The background indexer's bookmark: messages whose id is at or below the setting
// "search.backfill" are not in the full-text index yet. Runs on the caller's connection under
// its Store lock.
#pragma once

#include <cstdint>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::search {

// The position; 0 when the setting is absent or not an integer (an optional sign is accepted).
Result<std::int64_t> search_backfill_mark(store::Connection& conn);

}  // namespace torvelle::search
