// Store functions of company cards: the list, creating, changing and deleting a card, adopting
// the contacts of its domains, and a company made from a contact's domain. They check what they
// need for every caller (front-end commands, agent tools, the assistant) and each change runs as
// one unit of all-or-nothing work: a savepoint, so it nests inside a caller's transaction.
// Tickets that change company get their reply clock recomputed in that same unit, since the
// company's own reply times decide their deadlines. The caller holds the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/clients.h"
#include "clients/patches.h"
#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::clients {

// "no such company" / "no such contact" in the UI language.
AppError no_such_company_error();
AppError no_such_contact_error();

// Companies whose name or stored domain list contains the query (LIKE, "%" and "_" literal;
// blank or none lists all), by lower-cased name.
Result<std::vector<Company>> companies_query(store::Connection& conn, const std::optional<std::string>& query);
// Fails with "no such company" when no row has that number.
Status company_exists_check(store::Connection& conn, std::int64_t id);
// The name; a missing company is the database's no-row error.
Result<std::string> company_name_by_id(store::Connection& conn, std::int64_t id);

// The stored text of a domain list: compact JSON array of strings in list order.
Result<std::string> company_domains_json(const std::vector<std::string>& domains);
// What is stored in place of a list the writer could not write.
std::string json_list_or_empty(const AppError& writer_error);

// Creates a company from the patch (a name is required), applies the rest of the patch and adopts
// the company-less contacts of its domains with their company-less tickets; gives the number.
Result<std::int64_t> company_insert(store::Connection& conn, const CompanyPatch& patch);
// Applies the patch and stamps updated_at; a failure leaves the company unchanged. A new reply-time
// map (or its clearing) recomputes the reply clocks of the company's open tickets.
Status company_apply_patch(store::Connection& conn, std::int64_t id, const CompanyPatch& patch);
// Moves the company-less contacts of the company's non-free-mail domains into it, then every
// company-less ticket of its contacts; gives the number of contacts moved.
Result<std::uint64_t> company_adopt_contacts(store::Connection& conn, std::int64_t id);
// Deletes the card; its contacts and tickets stay without a company (their open tickets' clocks
// are recomputed on the account's reply times). A number without a company deletes nothing.
Status company_delete_tx(store::Connection& conn, std::int64_t id);
// A company named after the contact's domain, holding that one domain; refuses an empty or
// free-mail domain and a domain another company owns. Gives the new number.
Result<std::int64_t> company_for_contact_domain(store::Connection& conn, std::int64_t contact_id);

// Reply clocks of the given tickets, recomputed in turn (the first failure stops the rest).
Status reply_clocks_recompute(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids);

}  // namespace torvelle::clients
