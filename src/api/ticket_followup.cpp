/*
 * Changes a ticket's follow-up reminder or its customer on the user's request. Both commands
 * follow one path: take the store lock, check the input, write the ticket and its history line in
 * a transaction, commit, leave the block to release the lock, then emit the change event. The
 * reminder itself is not decided here; the columns written are compared with message dates when a
 * ticket row is read. Customer addresses are normalized first, so that comparing and storing use
 * one form.
 */
#include "api/ticket_followup.h"

#include <algorithm>

#include "lib/mail_changed.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/intake.h"
#include "tickets/ticket_status.h"

namespace torvelle::api {

namespace {

Status no_such_ticket() { return msg_error("nie ma takiego zgłoszenia", "no such ticket"); }

}  // namespace

std::optional<std::string> customer_address_normalize(std::string_view email) {
  // White space goes first and brackets second, with no second trim. A space just inside a bracket
  // therefore stays and makes the address fail the white space check below.
  std::string_view v = unicode::trim(email);
  while (!v.empty() && (v.front() == '<' || v.front() == '>')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '<' || v.back() == '>')) v.remove_suffix(1);
  std::string addr = unicode::to_lower(v);
  const auto at = addr.find('@');
  // An at sign at index 0 leaves no local part. The dot is searched for from at + 1, so with the
  // at sign at index 3 the search starts at 4 and a dot in the local part does not count.
  if (at == std::string::npos || at == 0) return std::nullopt;
  if (addr.find('.', at + 1) == std::string::npos) return std::nullopt;
  // next_char moves pos forward, which is why the loop has no increment. Reading whole characters
  // also catches white space that takes several bytes.
  for (std::size_t pos = 0; pos < addr.size();) {
    if (unicode::is_white_space(unicode::next_char(addr, pos))) return std::nullopt;
  }
  return addr;
}

Status ticket_followup(App& app, store::Store& store, std::int64_t id, std::string action,
                       std::optional<std::int64_t> days) {
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    // An UPDATE on an unknown id succeeds with zero rows changed, so a missing ticket has to be
    // detected beforehand.
    const bool exists =
        TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1)", id));
    if (!exists) return no_such_ticket();
    const std::int64_t now = runtime::clock().unix_seconds();
    // The action, its history line and the change time are one write: a failure leaves the
    // ticket as it was, rather than changed without its history line.
    auto tx = TV_TRY(store::begin_transaction(conn));
    std::string event;
    if (action == "snooze") {
      // Missing days mean 1; 0 becomes 1 and 90 becomes 60. The end is counted in seconds from
      // now, not to a midnight: 3 days add 259200.
      const std::int64_t n = std::clamp<std::int64_t>(days.value_or(1), 1, 60);
      TV_TRY(store::execute(conn, "UPDATE tickets SET followup_until = ?2 WHERE id = ?1", id, now + n * 86400));
      event = n == 1 ? std::string("Przypomnienie o braku odpowiedzi odłożone o 1 dzień")
                     : "Przypomnienie o braku odpowiedzi odłożone o " + std::to_string(n) + " dni";
    } else if (action == "dismiss") {
      // Stores the date of our newest sent message, not a plain flag. The reminder stays silent
      // while that date is not older than our last message, so a later reply ends the silence
      // without another write. Drafts are left out because they were not sent; the coalesce keeps
      // messages whose folder is unknown or has no role.
      TV_TRY(store::execute(conn,
                            "UPDATE tickets SET followup_until = NULL, followup_off_for = (SELECT max(m.date) FROM "
                            "messages m LEFT JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 AND "
                            "m.outgoing = 1 AND coalesce(f.role, '') != 'drafts') WHERE id = ?1",
                            id));
      event = "Bez przypomnienia o braku odpowiedzi do następnej naszej wiadomości";
    } else if (action == "mute") {
      // Leaves followup_off_for as it is; "restore" clears all three columns.
      TV_TRY(store::execute(conn, "UPDATE tickets SET followup_muted = 1, followup_until = NULL WHERE id = ?1", id));
      event = "Bez ponaglania klienta w tym zgłoszeniu";
    } else if (action == "restore") {
      TV_TRY(store::execute(
          conn, "UPDATE tickets SET followup_until = NULL, followup_off_for = NULL, followup_muted = 0 WHERE id = ?1",
          id));
      event = "Przywrócono przypomnienie o braku odpowiedzi";
    } else {
      // This message has only a Polish form.
      return AppError::msg("nieznane działanie przypomnienia: " + action);
    }
    // Reached only with a recognized action, since the last branch returns before the commit.
    TV_TRY(tickets::record_ticket_event(conn, id, "user", event));
    TV_TRY(store::execute(conn, "UPDATE tickets SET updated_at = ?2 WHERE id = ?1", id, now));
    TV_TRY(tx.commit());
  }
  emit_mail_changed(app);
  return {};
}

Status ticket_set_client(App& app, store::Store& store, std::int64_t id, std::string email,
                         std::optional<std::string> name) {
  {
    auto g = TV_TRY(store::store_lock(store));
    auto& conn = g.conn();
    const auto addr = customer_address_normalize(email);
    if (!addr) return msg_error("podaj poprawny adres e-mail klienta", "enter a valid customer email address");
    std::string display = name ? std::string(unicode::trim(*name)) : std::string();
    // A missing or blank name falls back to the address, so the contact is never stored under an
    // empty name.
    if (display.empty()) display = *addr;

    auto tx = TV_TRY(store::begin_transaction(conn));
    const auto current = TV_TRY(store::query_one<std::optional<std::string>>(
        conn, "SELECT c.email FROM tickets t LEFT JOIN clients c ON c.id = t.client_id WHERE t.id = ?1", id));
    // A ticket without a customer gives no address and counts as changed. Setting the same address
    // again writes nothing and adds no history line, though the event below is still sent.
    if (!current || *current != *addr) {
      // Runs inside the transaction, so a contact created here is rolled back if the ticket update
      // fails.
      const auto client = TV_TRY(tickets::upsert_sender_client(conn, *addr, display, std::nullopt));
      // If the new customer is the person who forwarded the mail, the forwarder fields are
      // cleared, as they would name the same person twice. SQLite evaluates the right-hand sides
      // against the old row, so clearing the address does not disturb the test for the name. The
      // company is overwritten together with the customer, so the two stay in step.
      TV_TRY(store::execute(conn,
                            "UPDATE tickets SET client_id = ?2, company_id = ?3, updated_at = ?4, "
                            "forwarded_by_name = CASE WHEN lower(forwarded_by_addr) = ?5 THEN NULL ELSE "
                            "forwarded_by_name END, forwarded_by_addr = CASE WHEN lower(forwarded_by_addr) = ?5 THEN "
                            "NULL ELSE forwarded_by_addr END WHERE id = ?1",
                            id, client.id, client.company_id, runtime::clock().unix_seconds(), *addr));
      TV_TRY(tickets::record_ticket_event(
          conn, id, "user",
          i18n::trf("Zmieniono klienta: {who}", "Customer changed: {who}",
                    {i18n::arg("who", tickets::person_label(display, *addr))})));
      TV_TRY(tx.commit());
    }
  }
  emit_mail_changed(app);
  return {};
}

}  // namespace torvelle::api
