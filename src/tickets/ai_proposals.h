// The review of AI assessment proposals: a pending ai_proposals row loaded beside the ticket's
// present values, the fields it would change, whether it has gone stale (computed by the
// database: more distinct incoming mail than when it was stored, or another priority), and the
// owner's decision. Accepting applies the proposal as the AI, renews an upset customer's raise,
// records the acceptance, lays the owner's edits on top as the user and deletes the row;
// rejecting marks the row rejected, which keeps the ticket out of the automatic pick until new
// customer mail arrives. No transaction spans one ticket's steps: what was written before a
// failure stays, and a pending row can be accepted again.
// Every routine runs on a connection the caller holds under the Store lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/proposal_edits.h"

namespace torvelle::store {
class Connection;
class Statement;
}  // namespace torvelle::store

namespace torvelle::tickets {

struct ProposalFields {
  std::int64_t priority = 0;
  std::string category;
  std::string summary;
  std::string why;
  std::string next_step;
  std::optional<std::int64_t> due;
  bool operator==(const ProposalFields&) const = default;
};

struct AiProposal {
  std::int64_t ticket_id = 0;
  std::int64_t account_id = 0;
  std::string account_email;
  std::string subject;
  std::string client_name;
  std::string client_email;
  std::optional<std::string> company_name;
  std::int64_t created_at = 0;
  std::string model;
  bool needs_reply = false;
  ProposalFields proposed;
  ProposalFields current;
  std::vector<std::string> changed;
  bool stale = false;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct ProposalAcceptResult {
  std::int64_t ticket_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  std::int64_t priority_before = 0;
};

// The stale test, on the proposal p and its ticket t.
inline constexpr std::string_view kProposalStaleExpr =
    "p.incoming_count < (SELECT count(DISTINCT coalesce(m.message_id, 'id' || m.id)) FROM messages m WHERE "
    "m.ticket_id = t.id AND m.outgoing = 0)\n"
    "OR p.cur_priority != t.priority";

// The fields `proposed` would change on a ticket holding `current`, in the fixed order.
std::vector<std::string> proposal_changed(const ProposalFields& proposed, const ProposalFields& current);
// The shared SELECT up to its WHERE.
std::string ai_proposal_select();
Result<AiProposal> ai_proposal_row_read(const store::Statement& row);

Result<std::vector<AiProposal>> ai_proposals_load(store::Connection& conn, std::optional<std::int64_t> account_id,
                                                  std::optional<std::int64_t> since);
// The ticket's pending proposal (the ticket detail shows it too), none without one.
Result<std::optional<AiProposal>> ticket_pending_proposal_load(store::Connection& conn, std::int64_t ticket_id);

std::vector<ProposalAcceptResult> ai_proposal_apply(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                                    const std::optional<ProposalEdits>& edits, bool accept_stale,
                                                    std::string_view actor);
// The owner's edits as the user; a priority among them also makes the ticket owner-assessed.
Status ai_proposal_edits_apply(store::Connection& conn, std::int64_t ticket_id,
                               const std::optional<ProposalEdits>& edits);
// The number rejected; the first error ends the loop (earlier rejections stay).
Result<std::int64_t> ai_proposal_reject_one(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                           std::string_view actor);

Json ai_proposal_fields_json(const ProposalFields& fields);
Json ai_proposal_json(const AiProposal& proposal);
Json accept_results_json(const std::vector<ProposalAcceptResult>& results);

}  // namespace torvelle::tickets
