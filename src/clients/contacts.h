// Store functions of contact cards: lists, one card, creating a card for an address and applying
// a ContactPatch; and the moves between cards: assigning a contact to a company and merging two
// companies or two contacts. Every change is one savepoint (all or nothing, nesting inside a
// caller's transaction) and checks what it needs for every caller. Tickets that change company
// get their reply clock recomputed in the same unit. The caller holds the Store lock.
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

// Contacts of a company (none: of every company and none) whose name or address contains the
// query (LIKE, literal "%" and "_"), by lower-cased name, at most 2000. Recorded senders count.
Result<std::vector<Contact>> contacts_list_read(store::Connection& conn, std::optional<std::int64_t> company_id,
                                                const std::optional<std::string>& query);
inline constexpr std::size_t kContactsListLimit = 2000;
// One contact; "no such contact" when none has that number.
Result<Contact> contact_load_by_id(store::Connection& conn, std::int64_t id);

// Puts an address (trimmed, lower-cased) into the register as an added card: the given company
// (which must exist), else the company owning its domain. Every test comes before the write.
Result<std::int64_t> contact_insert(store::Connection& conn, std::string_view address,
                                    std::optional<std::int64_t> company_id, const ContactPatch& patch);
// Applies the patch; a failure leaves the contact unchanged.
Status contact_apply_patch(store::Connection& conn, std::int64_t id, const ContactPatch& patch);
// The contact's JSON value with snake_case keys, for tool answers.
Json contact_json_value(const Contact& contact);

// Sets the contact's company (none detaches it). Its tickets follow when they carried exactly the
// old company (or none, for a contact without one) and that is no client-folder company.
Status contact_company_set(store::Connection& conn, std::int64_t contact_id, std::optional<std::int64_t> company_id);
// Moves the tickets and contacts of `merged` to `kept`, unites the domain lists (kept's folder
// first, else merged's), deletes `merged`.
Status companies_merge_tx(store::Connection& conn, std::int64_t kept, std::int64_t merged);
// Moves the tickets of `merged` to `kept`, fills kept's empty fields from merged, deletes merged.
Status contacts_merge_tx(store::Connection& conn, std::int64_t kept, std::int64_t merged);

}  // namespace torvelle::clients
