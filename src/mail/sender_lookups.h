// The sender lookups that the mail model and everything above it share: whether a domain is a
// public free-mail service, a domain entry in normal form, a company's stored domain list, the
// company that lists a sender's domain, and whether a sender's contact row is a card of the
// directory. Ticket intake, spoof checks, forwarding, automatic replies, state sync and the
// client register all ask the same questions, so they answer the same way.
// The database lookups work on the connection their caller holds under the Store lock and never
// lock themselves; any thread holding the lock may call them. Database failures pass up as Db
// errors; domains compare in lower case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::mail {

// Whether a bare domain (no "@") belongs to one of the built-in public free-mail services.
bool is_public_mail_domain(std::string_view domain);
// The built-in free-mail domains, in lower case.
const std::vector<std::string_view>& public_mail_domains();
// One domain entry in normal form: trimmed, leading "@"s dropped, lower-cased; none when empty.
std::optional<std::string> domain_normalize(std::string_view entry);
// A company's stored domain list: a JSON array of texts, else an empty list (never an error).
std::vector<std::string> company_domains_read(std::string_view text);
// The company that lists this mail domain (a leading "@" and surrounding white space are
// accepted), lowest number first; none for an empty text or a free-mail domain, without a query.
// Whole domains only: a subdomain does not match its parent.
Result<std::optional<std::int64_t>> company_for_address(store::Connection& conn, std::string_view domain);

// Whether the `clients` row `c` is a card of the directory rather than a sender that intake only
// recorded: an SQL condition to put into a WHERE clause over that alias.
inline constexpr std::string_view contact_in_directory_sql =
    "(c.added = 1 OR c.company_id IS NOT NULL OR c.default_priority IS NOT NULL OR c.vip = 1 "
    "OR c.ignored = 1 OR c.role != '' OR c.phone != '' OR c.notes != '' "
    "OR EXISTS (SELECT 1 FROM tickets t WHERE t.client_id = c.id))";

}  // namespace torvelle::mail
