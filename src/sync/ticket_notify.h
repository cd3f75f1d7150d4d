// New-ticket notifications: a ticket's notification state, marking it notified (so callers
// notify it once), the message a notification opens and the notification's texts, which name
// the ticket's urgency in the UI language. When to notify is the callers' decision (the account
// run, the AI assessment). The database functions run on a connection the caller holds under
// the Store lock; ticket_notification_text is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/notify.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::sync {

struct TicketNotifyState {
  std::int64_t priority = 0;
  bool closed = false;
  bool notified = false;
  bool read_elsewhere = false;  // of the newest customer message
  std::string subject;
  std::string client;  // the company's name, else the contact's, else empty
};

// None when the ticket does not exist.
Result<std::optional<TicketNotifyState>> ticket_notify_state_get(store::Connection& conn, std::int64_t ticket_id);
// Marks the ticket notified now with its priority of this moment.
Status ticket_notified_set(store::Connection& conn, std::int64_t ticket_id, std::int64_t priority);
// The ticket's newest customer message.
Result<std::optional<std::int64_t>> ticket_last_incoming_get(store::Connection& conn, std::int64_t ticket_id);
// Title, body and importance of the notification of a ticket.
notify::NotifyItem ticket_notification_text(const TicketNotifyState& state, bool new_ticket,
                                              std::optional<std::int64_t> message_id);

}  // namespace torvelle::sync
