/*
 * Loads one company with its contacts and tickets and turns the result into JSON for two kinds of
 * reader. company_load fills a CompanyDetail through three reads on the caller's connection, so
 * the caller must hold the Store lock across the call. Front-end answers keep record order, while
 * the tool forms use snake_case keys in byte order. The short tool form is cut down from the full
 * one, so a change to the full form's keys reaches it as well.
 */
#include "clients/company_detail.h"

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "api/ticket_list.h"
#include "clients/companies.h"
#include "lib/json.h"
#include "search/filters.h"

namespace torvelle::clients {

Result<CompanyDetail> company_load(store::Connection& conn, std::int64_t id) {
  CompanyDetail d;
  {
    static const std::string sql =
        "SELECT " + std::string(COMPANY_COLUMNS) + " FROM " + std::string(COMPANY_FROM) + " WHERE co.id = ?1";
    auto st = TV_TRY(conn.prepare(sql));
    st.bind(1, id);
    if (!TV_TRY(st.step())) return no_such_company_error();
    d.company = TV_TRY(company_from_row(st));
  }
  {
    static const std::string sql = "SELECT " + std::string(CONTACT_COLUMNS) + " FROM " + std::string(CONTACT_FROM) +
                                   " WHERE c.company_id = ?1 ORDER BY lower(c.name)";
    auto st = TV_TRY(conn.prepare(sql));
    st.bind(1, id);
    while (TV_TRY(st.step())) d.contacts.push_back(TV_TRY(contact_from_row(st)));
  }
  // The ticket query is described as JSON and goes through the filter parser, so its rules apply
  // here too; a refusal is converted to the common error type.
  Json object = Json::object();
  object["scope"] = "all";
  object["companyId"] = id;
  auto filter = search::ticket_filter_from_json(object);
  if (!filter.ok()) return filter.error().to_error();
  d.tickets = TV_TRY(api::ticket_list_query(conn, *filter));
  return d;
}

Json company_detail_record_json(const CompanyDetail& d) {
  Json o = company_record_json(d.company);
  Json contacts = Json::array();
  for (const auto& c : d.contacts) contacts.push_back(contact_record_json(c));
  o["contacts"] = std::move(contacts);
  o["tickets"] = api::ticket_items_json(d.tickets);
  return o;
}

Result<std::string> company_detail_write(const CompanyDetail& d) { return json_dump(company_detail_record_json(d)); }

Json ticket_row_to_json(const api::TicketListItem& item) { return json_sorted_keys(api::to_json(item)); }

Json company_detail_to_json(const CompanyDetail& d) {
  Json o = company_to_json(d.company);
  Json contacts = Json::array();
  for (const auto& c : d.contacts) contacts.push_back(contact_json(c));
  o["contacts"] = std::move(contacts);
  Json tickets = Json::array();
  for (const auto& t : d.tickets) tickets.push_back(ticket_row_to_json(t));
  o["tickets"] = std::move(tickets);
  // Sorting comes after the renaming, because changing the keys to snake_case can change their
  // byte order.
  return json_sorted_keys(agent_tools::tool_json_snake_case(o));
}

Result<Json> companies_list_json(store::Connection& conn, std::int64_t id) {
  auto detail = company_load(conn, id);
  if (!detail.ok()) return AppError::msg(error_display(detail.error()));
  Json o = company_detail_to_json(*detail);
  o.erase("tickets");
  Json reduced = Json::array();
  std::size_t n = 0;
  if (const Json* contacts = json_find(o, "contacts"); contacts && contacts->is_array()) {
    n = contacts->size();
    for (std::size_t i = 0; i < n && i < kToolContactsShown; ++i) {
      const Json& c = (*contacts)[i];
      Json r = Json::object();
      // The contains() test is needed because reading a missing key from a const object is
      // undefined; such a key is answered as null.
      for (const char* key : {"id", "email", "name"}) r[key] = c.contains(key) ? c[key] : Json(nullptr);
      reduced.push_back(std::move(r));
    }
  }
  o["contacts"] = std::move(reduced);
  // The comparison also keeps the unsigned subtraction from wrapping. Three contacts over the
  // limit give more_contacts 3; at or below it the key is absent.
  if (n > kToolContactsShown) o["more_contacts"] = n - kToolContactsShown;
  return json_sorted_keys(o);
}

}  // namespace torvelle::clients
