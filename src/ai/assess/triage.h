// The AI triage of mail that ticket intake left undecided (no_ticket = 'triage'): one message per
// call, newest first, asked the assessment questions plus action_needed. No action: the message
// and its copies become 'ai' with the model's reason. Action in review mode: the copies become
// 'proposed' and a pending ai_triage row holds the proposal (only when the message still waited,
// so a message intake threaded meanwhile never gets a second ticket on acceptance). Action
// otherwise: a ticket is made from the message and the assessment written to it.
// The Store lock is taken per group of statements, at the generation of the pick, never across
// the model call; the AI job lock is held from the pick's end to the failure record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/assess/assess.h"

namespace torvelle::ai {

inline constexpr std::string_view kTriageCopiesClause =
    "ticket_id IS NULL AND (id = ?1 OR (message_id = (SELECT message_id FROM messages WHERE id = ?1)\n"
    "AND folder_id IN (SELECT id FROM folders WHERE account_id = ?2)))";

// Mail already read in another client leaves the triage when its account skips such mail. The
// unary plus keeps the folder indexes, which would walk every message of the folder, out of
// reach: the statement reads the waiting mail through messages_triage.
inline constexpr std::string_view kTriagePolicySql =
    "UPDATE messages SET no_ticket = 'policy' WHERE no_ticket = 'triage' AND read_elsewhere = 1\n"
    "AND +folder_id IN (SELECT f.id FROM folders f JOIN accounts a ON a.id = f.account_id WHERE "
    "a.ai_skip_read_elsewhere = 1)";
// The triage pick's SELECT with the run's handled messages (?1 the current time).
std::string ai_triage_pick_sql(const std::vector<std::int64_t>& handled);

struct TriageItem {
  std::int64_t id = 0;  // the new ticket when one was made, else the message
  AiResult<AssessOutcome> outcome;
};

// None when there is nothing to triage, the profile is locked, the pick fails or `stop` fires
// while waiting for the AI job lock: the worker's run then ends. `handled` collects the message
// ids of this run.
std::optional<TriageItem> ai_triage_step(std::vector<std::int64_t>& handled, store::Store& store,
                                         const ProviderResolver& resolver,
                                         std::span<const std::chrono::seconds> waits, std::stop_token stop = {});

// The handled ids as SQL list text: decimal, joined by ",", "0" for none.
std::string id_list_sql(const std::vector<std::int64_t>& ids);

}  // namespace torvelle::ai
