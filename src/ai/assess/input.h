// What one ticket's assessment reads from the profile database, in one go under the caller's
// Store lock: the ticket and its account's guidelines, the owner's recent manual assessments as
// examples, the thread with its newest customer message, and short facts about the customer.
// Damaged category, response-time or attachment texts read as empty. Only reads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/prompt/assessment_prompt.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::ai {

// Distinct incoming messages of a ticket: copies of one Message-ID count once.
inline constexpr std::string_view kIncomingCountExpr = "count(DISTINCT coalesce(m.message_id, 'id' || m.id))";
inline constexpr std::string_view kThreadMessageColumns =
    "m.outgoing, coalesce(m.fwd_name, m.from_name), coalesce(m.fwd_addr, m.from_addr), m.date, m.subject, "
    "m.body_text, m.attachments, f.name, f.id";

// The owner's latest manual assessments of the account (?1), the assessed ticket (?2) left out,
// at most ?3: read through tickets_owner_assessed, newest change first.
inline constexpr std::string_view kOwnerCorrectionsSql =
    "SELECT t.subject, coalesce(c.domain, ''), t.priority, t.category FROM tickets t LEFT JOIN clients c ON c.id = "
    "t.client_id WHERE t.account_id = ?1 AND t.assessed_by = 'user' AND t.priority BETWEEN 1 AND 5 AND t.id != ?2 "
    "ORDER BY t.updated_at DESC, t.id DESC LIMIT ?3";

struct AssessmentInput {
  std::int64_t account_id = 0;
  std::string ticket_subject;
  bool due_manual = false;
  std::int64_t priority = 0;
  std::string ai_apply;
  AccountGuidelines guidelines;
  std::vector<OwnerCorrection> corrections;
  std::int64_t incoming_count = 0;
  MailDataRecord mail;
};

std::vector<std::string> categories_json_read(std::string_view text);
std::map<std::string, std::int64_t> response_times_json_read(std::string_view text);
// The names of a messages.attachments text, none when it does not read.
std::vector<std::string> attachment_names(std::string_view attachments_json);

Result<std::int64_t> ticket_incoming_count(store::Connection& conn, std::int64_t ticket_id);
Result<std::vector<OwnerCorrection>> owner_corrections_load(store::Connection& conn, std::int64_t account_id,
                                                            std::int64_t ticket_id);
Result<std::vector<ThreadMessage>> ticket_thread_load(store::Connection& conn, std::int64_t ticket_id);
Result<std::vector<std::string>> ticket_client_facts(store::Connection& conn, std::int64_t ticket_id);
AppError ticket_no_messages_error();
Result<AssessmentInput> ticket_assessment_input(store::Connection& conn, std::int64_t ticket_id);

}  // namespace torvelle::ai
