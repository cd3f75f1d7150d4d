// What mail synchronisation uses of ticket intake and duplicate detection: filing an account's
// new messages into tickets after the folder sync (which also gives the messages that may
// deserve a desktop notification) and the duplicate-ticket scan of one ticket. The ticket
// subsystem and message inspection fill these in; until then intake files nothing and returns
// no candidates, and the scan records nothing. Both run on a connection the caller holds under
// the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct NotifyCandidate {
  std::optional<std::int64_t> ticket_id;  // none for mail filed into no ticket
  std::int64_t message_id = 0;
  bool opened_ticket = false;  // this message created the ticket
};

// Files the account's messages with threaded = 0 (or only `message_id`) into tickets; the
// incoming messages it filed that may deserve a notification, in filing order.
Result<std::vector<NotifyCandidate>> thread_new_mail(store::Connection& conn, std::int64_t account_id,
                                                     std::optional<std::int64_t> message_id);

// Compares the ticket with the open tickets and records likely duplicates and the check.
Status scan_ticket_duplicates(store::Connection& conn, std::int64_t ticket_id);

}  // namespace torvelle::services
