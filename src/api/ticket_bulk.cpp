/*
 * Applies one patch to a list of tickets under a single Store lock, then announces the change and
 * starts the connector passes with the lock released.
 */
#include "api/ticket_bulk.h"

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "api/ticket_dismiss.h"
#include "connectors/operations.h"
#include "lib/app.h"
#include "lib/tasks.h"
#include "store/store.h"

namespace torvelle::api {

std::vector<TicketOutcome> tickets_patch_each(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                              const tickets::TicketChange& change, std::string_view actor) {
  std::vector<TicketOutcome> out;
  out.reserve(ids.size());
  // A failed patch becomes an outcome instead of ending the loop, so later ids are still tried. An
  // id listed twice is patched twice.
  for (auto id : ids) out.push_back(ticket_outcome(id, tickets::apply_ticket_patch(conn, id, change, actor)));
  return out;
}

void spawn_connector_autocomplete(App& app, std::int64_t ticket_id) {
  connectors::connector_ticket_pass_task(app, ticket_id);
}

Result<Json> tickets_bulk_update(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids, BulkPatch patch) {
  const bool closing = patch.closing();
  std::vector<TicketOutcome> outcomes;
  {
    auto g = TV_TRY(store::store_lock(store));
    outcomes = tickets_patch_each(g.conn(), ticket_ids, patch.change, "user");
  }
  emit_mail_changed(app);
  if (closing) {
    // Tickets whose patch failed are left out, as they were not closed by this call.
    for (const auto& o : outcomes)
      if (o.ok) spawn_connector_autocomplete(app, o.ticket_id);
  }
  return outcomes_json(outcomes);
}

}  // namespace torvelle::api
