// The previews of proposals that change the client register: new company and contact cards,
// merges, a contact's company and a company made from a contact's domain. Besides the arguments
// they say what the tool will meet when it runs: a refusal it will give (a free-mail domain, an
// address or a company that already exists), the company a new contact joins, the contacts a new
// company adopts, what a merge moves and destroys. Reads through the caller's connection under
// its Store lock; never fails and never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// True for the six register tools `register_preview` shows.
bool register_preview_handles(std::string_view name);
// Appends the detail lines of one of those tools and returns the title.
std::string register_preview(store::Connection& conn, std::string_view name, const Json& args,
                             std::vector<std::string>& details);

// "Name <address>", "<address>" when the name is empty or the address itself; "#7 (no such
// contact)"; "(bez numeru)" without an id.
std::string contact_label(store::Connection& conn, std::optional<std::int64_t> contact_id);
// "„Name”"; "#7 (no such company)"; "(bez numeru)" without an id.
std::string company_label(store::Connection& conn, std::optional<std::int64_t> company_id);
// The count the statement gives with the id bound to ?1; 0 without an id or on an error.
std::int64_t count_for_id(store::Connection& conn, std::optional<std::int64_t> id, std::string_view count_sql);
// "1 contact", "5 contacts"; Polish takes its three forms.
std::string contact_count_text(std::int64_t count);
// The addresses of contacts without a company in these domains (normalised, each once, free-mail
// ones left out), domain by domain in byte order, each domain's addresses in order.
Result<std::vector<std::string>> unassigned_contact_emails(store::Connection& conn,
                                                           const std::vector<std::string>& domains);
// The line saying which of these addresses a new company will adopt (the first five by name).
std::string unassigned_contacts_line(const std::vector<std::string>& emails);
// Appends the lines of the card fields given in the arguments, in a fixed order.
void card_field_lines(const Json& args, std::vector<std::string>& details);
// An integer priority with its name ("2 (high)"); anything else "none".
std::string default_priority_text(const Json& value);

}  // namespace torvelle::chat
