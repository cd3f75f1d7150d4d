// Whether a sender counts as known: a contact the user added or filled in or that has tickets,
// a contact of a company, mail in a customer's folder, or a domain a company lists. Ticket intake
// opens tickets for known senders; the vacation replier answers only them when asked to.
// Reads on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::vacation {

// Whether the company is marked ignored (a missing company is not).
Result<bool> company_ignored(store::Connection& conn, std::int64_t company_id);

// "folder" (a company hint, such as the customer folder holding the mail), "company" or
// "contact", or none. `address` is compared exactly: pass it trimmed and lower-cased. An
// ignored contact or company is never known.
Result<std::optional<std::string>> sender_is_known_contact(store::Connection& conn, std::string_view address,
                                                           std::optional<std::int64_t> company_hint);

}  // namespace torvelle::vacation
