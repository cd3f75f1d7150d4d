/*
 * Gathers what a notification says about a ticket, builds its title, body and importance, and
 * records that the ticket was announced. ticket_notify_state_get fills the TicketNotifyState that
 * ticket_notification_text turns into words without touching the database. ticket_notified_set
 * stores notified_at, which the next state read reports as `notified`.
 */
#include "sync/ticket_notify.h"

#include <tuple>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::sync {

namespace {

// The words of one text in the UI language; German through the table, English when it has none.
std::string word(std::string_view pl, std::string_view en) { return i18n::tr(pl, en); }

// Priority 1 has a title of its own and does not come here, so the default case serves priority 5.
std::string priority_word(std::int64_t priority) {
  switch (priority) {
    case 2: return word("wysoki priorytet", "high priority");
    case 3: return word("normalny priorytet", "normal priority");
    case 4: return word("niski priorytet", "low priority");
    default: return word("bez znaczenia", "unimportant");
  }
}

// Priorities 1 to 4 keep their number, 0 becomes 5, and everything else, 5 and negative values
// included, becomes 6.
std::uint8_t notify_importance(std::int64_t priority) {
  if (priority >= 1 && priority <= 4) return static_cast<std::uint8_t>(priority);
  return priority == 0 ? 5 : 6;
}

}  // namespace

Result<std::optional<TicketNotifyState>> ticket_notify_state_get(store::Connection& conn, std::int64_t ticket_id) {
  using Row = std::tuple<std::int64_t, bool, bool, bool, std::string, std::string>;
  // The left joins keep tickets that have no contact or company. nullif turns an empty company
  // name into NULL, so that coalesce moves on to the contact's name. Without an incoming message,
  // read_elsewhere is false.
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT t.priority, t.status = 'closed', t.notified_at IS NOT NULL, "
      "coalesce((SELECT m.read_elsewhere FROM messages m WHERE m.ticket_id = t.id AND m.outgoing = 0 "
      "ORDER BY m.date DESC, m.id DESC LIMIT 1), 0), coalesce(t.subject, ''), "
      "coalesce(nullif(co.name, ''), nullif(c.name, ''), '') "
      "FROM tickets t LEFT JOIN clients c ON c.id = t.client_id LEFT JOIN companies co ON co.id = t.company_id "
      "WHERE t.id = ?1",
      ticket_id));
  if (!row) return std::optional<TicketNotifyState>();
  TicketNotifyState s;
  // The order here must follow the SELECT list: the three flags share one type, so a swap would
  // compile and mix them up.
  std::tie(s.priority, s.closed, s.notified, s.read_elsewhere, s.subject, s.client) = std::move(*row);
  return std::optional<TicketNotifyState>(std::move(s));
}

Status ticket_notified_set(store::Connection& conn, std::int64_t ticket_id, std::int64_t priority) {
  TV_TRY(store::execute(conn, "UPDATE tickets SET notified_at = ?2, notified_priority = ?3 WHERE id = ?1", ticket_id,
                        runtime::clock().unix_seconds(), priority));
  return {};
}

Result<std::optional<std::int64_t>> ticket_last_incoming_get(store::Connection& conn, std::int64_t ticket_id) {
  // Sorted like the read_elsewhere subquery above, so both mean the same message even when dates
  // are equal.
  return store::query_optional<std::int64_t>(
      conn, "SELECT id FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC LIMIT 1",
      ticket_id);
}

notify::NotifyItem ticket_notification_text(const TicketNotifyState& state, bool new_ticket,
                                              std::optional<std::int64_t> message_id) {
  notify::NotifyItem item;
  item.message = message_id;
  item.body = state.client.empty() ? state.subject : state.client + ": " + state.subject;
  // Tested first, so priority 1 gets this title whatever new_ticket says.
  if (state.priority == 1) {
    item.title = word("Nowe zgłoszenie krytyczne", "New critical ticket");
  } else if (new_ticket && state.priority >= 2 && state.priority <= 5) {
    item.title = word("Nowe zgłoszenie", "New ticket") + ": " + priority_word(state.priority);
  } else if (new_ticket) {
    // Reached by new tickets with priority 0 or a value outside 1 to 5, for which no priority word
    // is added.
    item.title = word("Nowe zgłoszenie", "New ticket");
  } else {
    item.title = word("Nowa wiadomość w zgłoszeniu", "New message in ticket");
  }
  item.importance = notify_importance(state.priority);
  return item;
}

}  // namespace torvelle::sync
