// Reading Company and Contact rows and writing them in their two JSON forms.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "lib/json.h"

namespace torvelle::clients {

namespace {

Json opt_json(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

Json sla_json(const std::optional<SlaMap>& sla) {
  if (!sla) return nullptr;
  Json obj = Json::object();
  for (const auto& [k, v] : *sla) obj[k] = v;  // std::map: already in byte order
  return obj;
}

}  // namespace

Result<Company> company_from_row(const store::Statement& row) {
  Company c;
  c.id = TV_TRY(row.get<std::int64_t>(0));
  c.name = TV_TRY(row.get<std::string>(1));
  c.domains = mail::company_domains_read(TV_TRY(row.get<std::string>(2)));
  c.folder_id = TV_TRY(row.get<std::optional<std::int64_t>>(3));
  c.folder_path = TV_TRY(row.get<std::optional<std::string>>(4));
  c.phone = TV_TRY(row.get<std::string>(5));
  c.address = TV_TRY(row.get<std::string>(6));
  c.tax_id = TV_TRY(row.get<std::string>(7));
  c.website = TV_TRY(row.get<std::string>(8));
  c.notes = TV_TRY(row.get<std::string>(9));
  c.default_priority = TV_TRY(row.get<std::optional<std::int64_t>>(10));
  if (auto sla = TV_TRY(row.get<std::optional<std::string>>(11))) c.sla = company_sla_parse(*sla);
  c.open_tickets = TV_TRY(row.get<std::int64_t>(12));
  c.total_tickets = TV_TRY(row.get<std::int64_t>(13));
  c.contact_count = TV_TRY(row.get<std::int64_t>(14));
  c.last_contact_at = TV_TRY(row.get<std::optional<std::int64_t>>(15));
  c.created_at = TV_TRY(row.get<std::int64_t>(16));
  c.updated_at = TV_TRY(row.get<std::int64_t>(17));
  c.ignored = TV_TRY(row.get<bool>(18));
  return c;
}

Result<Contact> contact_from_row(const store::Statement& row) {
  Contact c;
  c.id = TV_TRY(row.get<std::int64_t>(0));
  c.email = TV_TRY(row.get<std::string>(1));
  c.name = TV_TRY(row.get<std::string>(2));
  c.domain = TV_TRY(row.get<std::string>(3));
  c.company_id = TV_TRY(row.get<std::optional<std::int64_t>>(4));
  c.company_name = TV_TRY(row.get<std::optional<std::string>>(5));
  c.role = TV_TRY(row.get<std::string>(6));
  c.phone = TV_TRY(row.get<std::string>(7));
  c.notes = TV_TRY(row.get<std::string>(8));
  c.default_priority = TV_TRY(row.get<std::optional<std::int64_t>>(9));
  c.vip = TV_TRY(row.get<bool>(10));
  c.open_tickets = TV_TRY(row.get<std::int64_t>(11));
  c.total_tickets = TV_TRY(row.get<std::int64_t>(12));
  c.last_contact_at = TV_TRY(row.get<std::optional<std::int64_t>>(13));
  c.ignored = TV_TRY(row.get<bool>(14));
  return c;
}

Json company_record_json(const Company& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["name"] = c.name;
  o["domains"] = c.domains;
  o["folderId"] = opt_json(c.folder_id);
  o["folderPath"] = opt_json(c.folder_path);
  o["phone"] = c.phone;
  o["address"] = c.address;
  o["taxId"] = c.tax_id;
  o["website"] = c.website;
  o["notes"] = c.notes;
  o["defaultPriority"] = opt_json(c.default_priority);
  o["sla"] = sla_json(c.sla);
  o["openTickets"] = c.open_tickets;
  o["totalTickets"] = c.total_tickets;
  o["contactCount"] = c.contact_count;
  o["lastContactAt"] = opt_json(c.last_contact_at);
  o["createdAt"] = c.created_at;
  o["updatedAt"] = c.updated_at;
  o["ignored"] = c.ignored;
  return o;
}

Json contact_record_json(const Contact& c) {
  Json o = Json::object();
  o["id"] = c.id;
  o["email"] = c.email;
  o["name"] = c.name;
  o["domain"] = c.domain;
  o["companyId"] = opt_json(c.company_id);
  o["companyName"] = opt_json(c.company_name);
  o["role"] = c.role;
  o["phone"] = c.phone;
  o["notes"] = c.notes;
  o["defaultPriority"] = opt_json(c.default_priority);
  o["vip"] = c.vip;
  o["openTickets"] = c.open_tickets;
  o["totalTickets"] = c.total_tickets;
  o["lastContactAt"] = opt_json(c.last_contact_at);
  o["ignored"] = c.ignored;
  return o;
}

Json company_to_json(const Company& company) { return json_sorted_keys(company_record_json(company)); }
Json contact_json(const Contact& contact) { return json_sorted_keys(contact_record_json(contact)); }

Status contacts_write(const std::vector<Contact>& contacts, std::string& out) {
  Json arr = Json::array();
  for (const auto& c : contacts) arr.push_back(contact_record_json(c));
  out += TV_TRY(json_dump(arr));
  return {};
}

Result<std::string> company_write(const Company& company) { return json_dump(company_record_json(company)); }

}  // namespace torvelle::clients
