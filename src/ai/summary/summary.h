// The AI summary of a ticket's thread: what the customer reported, what we answered and what is
// still open, made by the model of the ticket's account and stored per ticket with the size of
// the thread it was made from, so that a later read can tell that newer mail arrived. The thread
// text keeps every message's mail inside one mail data block; a long thread shows its first
// message and as many of the newest as fit. The Store lock is taken for short steps only and
// never held during the model request; the steps after the first retake it at that step's
// generation, so a profile switched or locked meanwhile fails the command instead of receiving
// the summary under the same ticket id. Spawned commands, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/prompt/assessment_prompt.h"
#include "api/ticket_detail.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

inline constexpr std::size_t kSummaryBodyMax = 2500;
inline constexpr std::size_t kSummaryBlocksMax = 24000;
inline constexpr std::size_t kSummaryFieldMax = 1200;

// The ticket's messages outside the drafts folder, oldest first (ties by row id), a Message-ID
// met again (the same mail in a second folder) left out. Under the caller's lock.
Result<std::vector<ThreadMessage>> summary_thread_load(store::Connection& conn, std::int64_t ticket_id);

// The header line and body of one message as the prompt shows it, ending with a line break.
std::string summary_message_block(const ThreadMessage& message);
// The whole data block: subject, at most six client facts, the message count, the first message
// and the newest that fit in kSummaryBlocksMax together with it, and one note for those between.
std::string summary_thread_text(std::string_view subject, std::span<const std::string> client_facts,
                                std::span<const ThreadMessage> messages);

// The system prompt with the language line of the UI language.
std::string summary_system_prompt();
std::string summary_user_prompt(std::string_view thread_text, std::int64_t now);
nlohmann::json summary_schema();

struct SummaryAnswer {
  std::string reported;
  std::string answered;
  std::string open;
};
// Trimmed fields of at most kSummaryFieldMax characters, or the detail text of an unusable answer.
Result<SummaryAnswer> summary_answer_parse(std::string_view answer);

// Replaces the ticket's row whole, written now. Under the caller's lock.
Status ticket_summary_save(store::Connection& conn, std::int64_t ticket_id, const SummaryAnswer& answer,
                           std::string_view model, std::int64_t msg_count, std::int64_t last_at);
// {ticketId, reported, answered, open, model, createdAt, stale, newMessages}, in that order.
Json thread_summary_json(std::int64_t ticket_id, const api::ThreadSummary& summary);

// The commands.
Result<Json> ai_thread_summary_make(store::Store& store, std::int64_t ticket_id);
Result<Json> ai_thread_summary_get(store::Store& store, std::int64_t ticket_id);

}  // namespace torvelle::ai
