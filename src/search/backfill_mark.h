// The background indexer's bookmark: messages whose id is at or below the setting
// "search.backfill" are not in the full-text index yet, and how many messages that leaves out.
// Runs on the caller's connection under its Store lock.
#pragma once

#include <cstdint>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::search {

// The position; 0 when the setting is absent or not an integer (an optional sign is accepted).
Result<std::int64_t> search_backfill_mark(store::Connection& conn);
// How many messages the full-text index does not cover yet (0 when it covers all).
Result<std::int64_t> index_coverage_check(store::Connection& conn);

}  // namespace torvelle::search
