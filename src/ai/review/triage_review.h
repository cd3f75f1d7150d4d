// The review of AI triage proposals: a pending ai_triage row says that a message which intake
// left undecided should become a ticket, with these assessed values. Accepting makes (or, when
// the message got a ticket meanwhile, takes) the message's ticket, writes the proposal to it as
// the AI, records the acceptance and the owner's edits, and deletes the row; rejecting deletes the
// row, remembers the thread as not-a-ticket and marks the message and its copies in the
// account's folders 'dismissed'. No transaction spans one message's steps.
// The routines run on a connection the caller holds under the Store lock for the whole call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "tickets/ai_proposals.h"

namespace torvelle::ai {

struct AiTriageItem {
  std::int64_t message_id = 0;
  std::int64_t account_id = 0;
  std::string account_email;
  std::string folder_name;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::int64_t date = 0;
  std::int64_t created_at = 0;
  std::string model;
  bool needs_reply = false;
  tickets::ProposalFields proposed;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

struct TriageAcceptResult {
  std::int64_t message_id = 0;
  std::optional<std::int64_t> ticket_id;
  bool ok = false;
  std::optional<std::string> error;
};

Result<std::vector<AiTriageItem>> ai_triage_load(store::Connection& conn, std::optional<std::int64_t> account_id);
Result<std::optional<AiTriageItem>> ai_triage_load_one(store::Connection& conn, std::int64_t message_id);

std::vector<TriageAcceptResult> ai_triage_accept_each(store::Connection& conn, const std::vector<std::int64_t>& ids,
                                                      const std::optional<tickets::ProposalEdits>& edits);
// The number rejected; the first error ends the loop (earlier rejections stay).
Result<std::int64_t> ai_triage_reject_each(store::Connection& conn, const std::vector<std::int64_t>& ids);

Json ai_triage_item_json(const AiTriageItem& item);
Json triage_results_json(const std::vector<TriageAcceptResult>& results);

}  // namespace torvelle::ai
