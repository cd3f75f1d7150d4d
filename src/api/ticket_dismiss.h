// Corrections of ticket intake. Dismissal: a ticket that is no ticket is deleted with what hangs
// on it, its messages are released (incoming ones marked "dismissed") and their Message-IDs
// remembered per account, so later mail of the thread opens no ticket. Ticket from a message:
// one message becomes a ticket through the ordinary intake, or its ticket is reopened.
// The cores run on a connection the caller holds under the Store lock, emit nothing and take no
// lock; the commands take the lock and announce "mail-changed" after releasing it. Each ticket
// of a list is committed or rolled back by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json.h"

namespace torvelle {
struct App;
namespace store {
class Connection;
class Store;
}  // namespace store
}  // namespace torvelle

namespace torvelle::api {

// The result of one ticket of a list operation.
struct TicketOutcome {
  std::int64_t ticket_id = 0;
  bool ok = true;
  std::optional<std::string> error;  // the display text when not ok
};
Json to_json(const TicketOutcome& outcome);
Json outcomes_json(const std::vector<TicketOutcome>& outcomes);
TicketOutcome ticket_outcome(std::int64_t ticket_id, const Status& status);

// One ticket in its own transaction; "no such ticket" when there is none.
Status dismiss_ticket(store::Connection& conn, std::int64_t ticket_id);
// One outcome per id in the given order; never fails as a whole.
std::vector<TicketOutcome> tickets_dismiss_each(store::Connection& conn, const std::vector<std::int64_t>& ids);

struct UnassessedTicket {
  std::int64_t ticket_id = 0;
  std::string subject;
  std::string client_email;
  std::int64_t last_message_at = 0;
};
// The account's tickets nobody has touched (only intake wrote to them), optionally only those
// with mail in one folder; newest last message first.
Result<std::vector<UnassessedTicket>> unassessed_tickets_load(store::Connection& conn, std::int64_t account_id,
                                                              std::optional<std::int64_t> folder_id);

// Intake forced on one message, then the message's copies and the mail waiting for triage go
// through intake again so they join the new ticket, and the rest of its conversation without a
// ticket joins it (tickets/conversation_join.h). Refuses a message intake leaves without a
// ticket (our own mail).
Result<std::int64_t> ticket_make_from_message(store::Connection& conn, std::int64_t account_id,
                                              std::int64_t message_id);
// The message's ticket: made (history line "Created from a message") or reopened when closed,
// both credited to `actor` ("user" for the front end, the tool host for tools).
Result<std::int64_t> ticket_from_message_core(store::Connection& conn, std::int64_t message_id,
                                              std::string_view actor);

// Commands.
Result<Json> tickets_dismiss(App& app, store::Store& store, std::vector<std::int64_t> ticket_ids);
Result<Json> tickets_dismiss_unassessed(App& app, store::Store& store, std::int64_t account_id,
                                        std::optional<std::int64_t> folder_id, std::optional<bool> dry_run);
Result<std::int64_t> ticket_from_message(App& app, store::Store& store, std::int64_t message_id);

}  // namespace torvelle::api
