/*
 * Stores a message's calendar text, treating absent, empty or oversized input as success that
 * leaves any earlier row untouched.
 */
#include "mail/invite_text.h"

#include "store/sqlite.h"

namespace torvelle::mail {

Status invite_store(store::Connection& conn, std::int64_t message_id, const std::optional<std::string>& ics) {
  if (!ics || ics->empty() || ics->size() > kIcsMaxBytes) return {};
  TV_TRY(store::execute(conn, "INSERT OR REPLACE INTO invites (message_id, ics) VALUES (?1, ?2)", message_id, *ics));
  return {};
}

}  // namespace torvelle::mail
