// message_unsubscribe_store: writes a message's List-Unsubscribe data into message_unsubscribe.
// Runs on a connection the caller already holds through the Store lock; one statement, no
// transaction of its own, so it joins the caller's (synchronisation stores a batch in one).
#pragma once

#include <cstdint>
#include <optional>

#include "lib/error.h"
#include "mime/headers.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::unsubscribe {

// With headers, or with `store_empty` (then two empty texts), inserts or replaces the row of
// `message_id`; otherwise writes nothing. The database error of the statement is returned as it is.
Status message_unsubscribe_store(store::Connection& conn, std::int64_t message_id,
                                 const std::optional<mime::UnsubscribeHeaders>& headers, bool store_empty);

}  // namespace torvelle::unsubscribe
