// The conversation of a ticket made by hand. Intake finds a message's ticket only through the
// message's ancestors, so a ticket made from the newest message of a thread would leave the
// customer's earlier question and our reply in Sent outside it. conversation_join brings in the
// account's messages without a ticket that belong to the same conversation: those the ticket's
// messages name in In-Reply-To and References, those that name them, and copies of them, incoming
// and our own, in any watched folder (never a draft, never a message of another ticket). Then the
// ticket's dates, status and reply clock are derived from its messages as intake would have set
// them had it seen the conversation in date order, with one history line for a changed status.
// Runs on a connection the caller holds under the Store lock, with no transaction open; one
// transaction.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

// `fresh`: the ticket was made from this conversation just now, so its status is replayed from
// "new" over all its messages; otherwise it keeps its status and only joined messages newer than
// its last one move it. Returns how many messages joined.
Result<std::int64_t> conversation_join(store::Connection& conn, std::int64_t account_id, std::int64_t ticket_id,
                                       bool fresh);

}  // namespace torvelle::tickets
