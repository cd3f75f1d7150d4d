// Ticket intake: files newly stored messages of one account into tickets. A message joins the
// ticket of its thread (Message-ID, In-Reply-To, References), else the recent ticket of the same
// customer with the same normalised subject, else opens a new ticket when the folder's policy,
// a mail rule or a known sender allows it, else records why it got none. Customer mail reopens
// waiting and closed tickets, own replies set new and open ones waiting; mail a colleague
// forwarded is filed under the customer it came from.
// One run is one transaction: a failure leaves no message of the run threaded and nothing it
// wrote. The caller holds the Store lock with no transaction open.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

// A customer message that intake filed and that may deserve a notification.
struct NewMailItem {
  std::optional<std::int64_t> ticket_id;  // none for mail filed into no ticket
  std::int64_t message_id = 0;
  bool opened_ticket = false;  // this message created the ticket
  bool operator==(const NewMailItem&) const = default;
};

// Without `message_id`: every message of the account with threaded = 0, by date then id. With
// one: that message only, threaded or not, as if the user asked for a ticket (an outgoing
// message still gets none).
Result<std::vector<NewMailItem>> thread_new_mail(store::Connection& conn, std::int64_t account_id,
                                                 std::optional<std::int64_t> message_id);

// The sync's intake in short steps: like thread_new_mail without a message id, but each step
// files the candidates after the cursor (their date and id, in the same order) until `budget`
// has passed or 200 are filed, in its own transaction, and moves the cursor past the last one
// filed; `done` once no candidate is left. The caller lets go of the Store lock between steps,
// so that a large arrival never keeps a window's command waiting for long. A failed step leaves
// the steps before it filed and the rest unthreaded, for the next run.
struct IntakeCursor {
  std::optional<std::pair<std::int64_t, std::int64_t>> after;
  bool done = false;
};
Result<std::vector<NewMailItem>> thread_new_mail_step(store::Connection& conn, std::int64_t account_id,
                                                      IntakeCursor& cursor, std::chrono::milliseconds budget);

// The subject key of threading: reply and forward prefixes off the front, white space collapsed,
// lower case.
std::string normalize_subject(std::string_view subject);
// A new ticket's title, the same wherever a ticket is made (intake, state sync, outside tasks):
// the subject with the reply and forward prefixes of normalize_subject off the front, trimmed, or
// "(bez tematu)" when nothing is left. So the ticket a reply opens reads like its thread.
std::string ticket_title(std::string_view subject);
// "Name <addr>", or the bare address when the trimmed name is empty or is the address.
std::string person_label(std::string_view name, std::string_view address);

struct SenderClient {
  std::int64_t id = 0;
  std::optional<std::int64_t> company_id;
  std::optional<std::int64_t> default_priority;
};
// Adds the contact or renames it (never to its bare address or to nothing); links a contact without a company
// to the company of its domain, else to `company`.
Result<SenderClient> upsert_sender_client(store::Connection& conn, std::string_view address, std::string_view name,
                                          std::optional<std::int64_t> company);

// Records one thread key as not a ticket (an empty key is skipped; an existing one stays).
Status dismissed_thread_add(store::Connection& conn, std::int64_t account_id, std::string_view key);

}  // namespace torvelle::tickets
