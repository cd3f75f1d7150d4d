// The front-end commands of the AI review and the AI queue: the pending assessment proposals
// (list, per-account summary, accept with edits, accept all, reject, reject all), the triage
// proposals (list, accept, reject), and the queue (queue tickets, assess one at once, the queue
// view, a ticket's AI state, today's usage). Each takes the Store lock for its database work in
// one hold and announces after releasing it; the acceptances then hand their tickets to the
// assessed-ticket notifications. Spawned commands, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/proposal_edits.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::ai {

Result<Json> ai_proposals_list(store::Store& store, std::optional<std::int64_t> account_id,
                               std::optional<std::int64_t> since);
Result<Json> ai_proposals_summary(store::Store& store);
Result<Json> ai_proposal_accept(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids,
                                std::optional<tickets::ProposalEdits> edits, std::optional<bool> accept_stale);
Result<Json> ai_proposals_accept_all(App& app, store::Store& store, std::int64_t account_id,
                                     std::optional<bool> accept_stale);
Result<std::int64_t> ai_proposal_reject(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids);
Result<std::int64_t> ai_proposals_reject_all(App& app, store::Store& store, std::int64_t account_id);

Result<Json> ai_triage_list(store::Store& store, std::optional<std::int64_t> account_id);
Result<Json> ai_triage_accept(App& app, store::Store& store, std::vector<std::int64_t> message_ids,
                              std::optional<tickets::ProposalEdits> edits);
Result<std::int64_t> ai_triage_reject(App& app, store::Store& store, std::vector<std::int64_t> message_ids);

Result<Json> ai_analyze_tickets(store::Store& store, std::vector<std::int64_t> ticket_ids);
Result<Json> ai_analyze_ticket(App& app, store::Store& store, std::int64_t ticket_id);
Result<Json> ai_queue_status(store::Store& store);
Result<Json> ai_ticket_state(store::Store& store, std::int64_t ticket_id);
Result<Json> ai_usage(store::Store& store);

}  // namespace torvelle::ai
