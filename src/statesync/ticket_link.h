// Ticket, company and contact records that have no local object yet: companies and contacts
// adopted (by folder, domain or address) or created, and ticket records bound to the local ticket
// that holds their thread or to a ticket made from the thread's messages; records whose messages
// are not here wait and are reported. Inside the merge's transaction, under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/error.h"
#include "statesync/records.h"
#include "statesync/status.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

inline constexpr std::size_t kThreadMessagesMax = 500;

struct ThreadMessage {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::int64_t date = 0;
  bool outgoing = false;
  std::vector<std::string> tokens;
};

// Companies, then contacts, then the ticket records (link_ticket_records), whose report it gives.
Result<Diagnostics> create_incoming_companies_contacts(SyncContext& ctx, const std::vector<std::string>& refs_keys);
Result<Diagnostics> link_ticket_records(SyncContext& ctx, const std::vector<std::string>& refs_keys);
// A message of the account that belongs to no ticket and is not dismissed.
Result<std::optional<ThreadMessage>> thread_message_load(store::Connection& conn, std::int64_t account_id,
                                                         std::string_view account_address, std::int64_t message_id);
Status ticket_key_bind(store::Connection& conn, std::int64_t account_id, std::string_view key, std::int64_t ticket_id);

}  // namespace torvelle::statesync
