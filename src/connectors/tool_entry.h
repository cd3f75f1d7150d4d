// The connector operations as the agent tools call them: the connector listing straight from the
// database, and entry points that run one operation for a tool call with the tool host's actor.
// Operations here are blocking calls, so an entry point runs its operation on the tool call's own
// thread (the tool engine's blocking thread) and hands the result back unchanged; nothing is kept
// between calls. The entry points take no lock of their own and are called without the Store
// lock; the operations lock around their database steps and hold the pair's slot, so a second
// call on the same pair fails at once. `stop` ends the outside exchange of a stopped tool call.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "connectors/manage/task_ops.h"
#include "connectors/records.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::connectors {

// {"connectors": [{id, kind, name, account_id, enabled, auto_complete}, ...]} in id order; the
// settings are read with the row but never listed and no secret is read. The Store lock is held
// for the one query; a locked profile gives "profile is locked", a database failure its error.
Result<Json> connectors_list_json(store::Store& store);

// create_external_task with no task form, as the front-end send runs it, with the caller's actor.
Result<TicketLink> run_send_ticket_to_connector(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                                std::int64_t connector_id, std::stop_token stop = {});
// refresh_linked_task for every kind, with no gate; a refresh that closes the ticket records that
// event as "connector" whatever the caller.
Result<TicketLink> run_refresh_external_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                             std::int64_t connector_id, std::stop_token stop = {});
// The Zeltra-only operations and completion, through the gates of manage/task_ops.h.
Result<Json> run_list_external_tasks(store::Store& store, std::int64_t ticket_id, std::int64_t connector_id,
                                     std::stop_token stop = {});
Result<TicketLink> run_start_external_task(store::Store& store, std::string_view actor, std::int64_t ticket_id,
                                           std::int64_t connector_id, std::stop_token stop = {});
Result<CompleteTaskOutcome> run_complete_external_task(store::Store& store, std::string_view actor,
                                                       std::int64_t ticket_id, std::int64_t connector_id,
                                                       const CompleteTaskArgs& args, std::stop_token stop = {});
Result<TicketLink> run_link_external_task(store::Store& store, std::string_view task, std::string_view actor,
                                          std::int64_t ticket_id, std::int64_t connector_id,
                                          std::stop_token stop = {});

}  // namespace torvelle::connectors
