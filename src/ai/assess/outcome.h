// What a parsed assessment does to its ticket: written at once as the AI (`ai_apply` other than
// "review"), or kept in ai_proposals for the owner, with the mood, the resolved hint and the
// ai_state row written either way. The two outcome routines take the Store lock themselves (with
// store_relock, so a result never lands in a profile opened since the input was read); the
// others run under their caller's lock. No transaction: steps done before an error stay.
#pragma once

#include <cstdint>
#include <string_view>

#include "ai/assess/reply.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

struct AiCompletion;

Status ai_state_record(store::Connection& conn, std::int64_t ticket_id, std::string_view model, bool needs_reply,
                       std::int64_t incoming_count);
Status assessment_apply(store::Connection& conn, std::int64_t ticket_id, std::string_view model, const Assessment& a,
                        bool due_manual);
Status assessment_apply_now(store::Store& store, std::uint64_t generation, std::int64_t ticket_id,
                            std::string_view model, const Assessment& a, bool due_manual, std::int64_t incoming);
Status assessment_propose(store::Store& store, std::uint64_t generation, std::int64_t ticket_id,
                          std::string_view model, const Assessment& a, bool due_manual, std::int64_t incoming,
                          const AiCompletion& usage);

}  // namespace torvelle::ai
