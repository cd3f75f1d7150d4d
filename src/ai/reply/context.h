// The message a reply suggestion answers, read in one go on the connection the suggestion holds
// under the Store lock: the account's facts (address, name, the owner's instructions, the
// signature as plain text), the message as the latest of a mail data record with its earlier
// thread (the ticket's other messages up to it, or without a ticket the chain of messages it
// answers, at most eight, oldest first) and the ticket's client lines; and the contact and
// company it concerns, for ranking similar past threads. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ai/prompt/assessment_prompt.h"
#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::ai {

inline constexpr std::size_t kReplyChainMax = 8;

struct ReplyAccountFacts {
  std::string email;
  std::string name;
  std::string instructions;
  std::string signature;  // plain text
};

struct ReplyMessage {
  ReplyAccountFacts account;
  MailDataRecord record;
  std::int64_t message_id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::optional<std::int64_t> ticket_id;
  std::optional<std::string> message_key;  // the Message-ID header
};

struct ReplyTarget {
  std::int64_t account_id = 0;
  std::optional<std::int64_t> ticket_id;
  std::optional<std::int64_t> client_id;
  std::optional<std::int64_t> company_id;
};

Result<ReplyMessage> reply_message_read(store::Connection& conn, std::int64_t message_id);
Result<ReplyTarget> reply_client_context(store::Connection& conn, std::int64_t message_id);

}  // namespace torvelle::ai
