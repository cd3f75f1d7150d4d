// Bulk ticket update: one patch applied to several tickets through the ticket patch applier, each
// ticket committed or rolled back by itself, one outcome per requested id in request order; the
// tickets the patch closed get the connectors' automatic completion of their outside tasks.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"
#include "tickets/ticket_patch.h"

namespace torvelle {
struct App;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::api {

struct TicketOutcome;

// The `patch` of tickets_bulk_update: the six keys of a ticket patch.
struct BulkPatch {
  tickets::TicketChange change;
  // status is exactly "closed"
  bool closing() const { return change.status && *change.status == "closed"; }
};

// apply_ticket_patch on each id in order with `actor`; never fails as a whole.
std::vector<TicketOutcome> tickets_patch_each(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                              const tickets::TicketChange& change, std::string_view actor);

// Starts the connectors' pass over the ticket's links in the background; "mail-changed" when it
// worked on a link. Returns at once.
void spawn_connector_autocomplete(App& app, std::int64_t ticket_id);

Result<Json> tickets_bulk_update(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids, BulkPatch patch);

}  // namespace torvelle::api
