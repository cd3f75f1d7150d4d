// Reading the List-Unsubscribe headers of one stored message from its IMAP server, for a list
// message whose headers were never stored (older mail, or mail synced before the headers were
// kept). The answer is remembered in message_unsubscribe even when the message has no such
// header, so each message is asked for at most once. The Store lock is held only for the two
// database steps; the server work runs under one 30-second limit of the runtime clock. Any
// thread.
#pragma once

#include <cstdint>

#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::unsubscribe {

// Succeeds without asking when the message is kept only locally or has no UID yet, and without
// storing when the server no longer has it in that folder (UIDVALIDITY changed, no such UID).
Status fetch_unsubscribe_headers(store::Store& store, std::int64_t message_id);

}  // namespace torvelle::unsubscribe
