// One company with its contacts and all its tickets, and the company shapes agent tools return.
// Reads only, on the caller's connection under its Store lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ticket_items.h"
#include "clients/clients.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::clients {

struct CompanyDetail {
  Company company;
  std::vector<Contact> contacts;
  std::vector<api::TicketListItem> tickets;
};

// The company ("no such company"), its contacts by name and every ticket of it, closed ones too.
Result<CompanyDetail> company_load(store::Connection& conn, std::int64_t id);

// The command answer: the company's keys in record order, then "contacts" and "tickets".
Json company_detail_record_json(const CompanyDetail& detail);
Result<std::string> company_detail_write(const CompanyDetail& detail);

// JSON values (keys in byte order): a ticket row; the whole detail with snake_case keys and
// RFC 3339 times, for tools (null should building fail).
Json ticket_row_to_json(const api::TicketListItem& item);
Json company_detail_to_json(const CompanyDetail& detail);
// What tools answer after creating or changing a company: the detail without tickets, at most 20
// contacts reduced to id, email and name, and "more_contacts" beyond them. A failed load gives
// its display text as the error.
Result<Json> companies_list_json(store::Connection& conn, std::int64_t id);
inline constexpr std::size_t kToolContactsShown = 20;

}  // namespace torvelle::clients
