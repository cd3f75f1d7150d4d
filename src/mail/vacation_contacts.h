// The lookups of automatic replies that other subsystems share: whether a sender counts as known
// (a contact the user added or filled in or that has tickets, a contact of a company, mail in a
// customer's folder, or a domain a company lists; ticket intake opens tickets for known senders,
// the replier answers only them when asked to), the profile's own addresses, an account's sender
// and the subject of an automatic reply.
// Reads on a connection the caller holds under the Store lock; autoreply_subject is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mail {

// Whether the company is marked ignored (a missing company is not).
Result<bool> company_ignored(store::Connection& conn, std::int64_t company_id);

// "folder" (a company hint, such as the customer folder holding the mail), "company" or
// "contact", or none. `address` is compared exactly: pass it trimmed and lower-cased. An
// ignored contact or company is never known.
Result<std::optional<std::string>> sender_is_known_contact(store::Connection& conn, std::string_view address,
                                                           std::optional<std::int64_t> company_hint);

// Every account's address of the profile, trimmed and lower-cased.
Result<std::vector<std::string>> own_addresses(store::Connection& conn);

struct AccountSender {
  std::string name;
  std::string email;
};
// The account's display name and address; a missing account is the no-row error.
Result<AccountSender> account_sender(store::Connection& conn, std::int64_t account_id);

// The trimmed subject, or the UI language's default when that leaves nothing.
std::string autoreply_subject(std::string_view subject);

}  // namespace torvelle::mail
