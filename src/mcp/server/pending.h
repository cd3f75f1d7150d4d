// Drafts that agents proposed through create_draft, waiting for the user's verdict: listing,
// and approving or rejecting one (a decision records the verdict only: nothing is built, filed
// or sent). The status check and the update of a decision run under one Store lock, so of two
// decisions on one row exactly one wins. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Store;
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::mcp::server {

enum class Decision : std::uint8_t { Approve, Reject };

// One row of the list query (id, created_at, kind, payload, status, resolved_at) as its record;
// a payload that is not JSON lists as null.
Result<Json> mcp_pending_row(const store::Statement& st);
// Checks that the row exists and is pending, then records the decision at the current time.
Status mcp_pending_decide(store::Connection& conn, std::int64_t id, Decision decision);

// Commands. The two decisions emit "mcp-changed" after a success.
Result<Json> mcp_pending_list(store::Store& store, std::optional<std::string> status);
Status mcp_pending_approve(store::Store& store, std::int64_t id);
Status mcp_pending_reject(store::Store& store, std::int64_t id);

}  // namespace torvelle::mcp::server
