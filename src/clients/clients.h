// The client register: companies (client firms with their mail domains), contacts (the people
// who write, with or without a firm) and the register's own lookups; the sender lookups that the
// mail model shares (free mail, the company of a domain) are in mail/sender_lookups.h.
// Every function works on the connection its caller holds under the Store lock and never locks
// itself; nothing here caches or spawns, so any thread holding the lock may call it.
// Database failures pass up as Db errors; domains and addresses compare in lower case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::clients {

// A company's own reply times: ticket priority (decimal text) to minutes, ordered by key bytes.
using SlaMap = std::map<std::string, std::int64_t>;

// A client firm as every reader of the register sees it; the field order is the key order of
// command answers.
struct Company {
  std::int64_t id = 0;
  std::string name;
  std::vector<std::string> domains;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> folder_path;
  std::string phone;
  std::string address;
  std::string tax_id;
  std::string website;
  std::string notes;
  std::optional<std::int64_t> default_priority;
  std::optional<SlaMap> sla;
  std::int64_t open_tickets = 0;
  std::int64_t total_tickets = 0;
  std::int64_t contact_count = 0;
  std::optional<std::int64_t> last_contact_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool ignored = false;
};

// A contact person, in the key order of command answers.
struct Contact {
  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::string domain;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_name;
  std::string role;
  std::string phone;
  std::string notes;
  std::optional<std::int64_t> default_priority;
  bool vip = false;
  std::int64_t open_tickets = 0;
  std::int64_t total_tickets = 0;
  std::optional<std::int64_t> last_contact_at;
  bool ignored = false;
};

// The select list of a Company, over "companies co LEFT JOIN folders f ON f.id = co.folder_id".
inline constexpr std::string_view COMPANY_COLUMNS =
    "co.id, co.name, co.domains, co.folder_id, f.path, co.phone, co.address, co.tax_id, co.website, "
    "co.notes, co.default_priority, co.sla, "
    "(SELECT count(*) FROM tickets t WHERE t.company_id = co.id AND t.status != 'closed'), "
    "(SELECT count(*) FROM tickets t WHERE t.company_id = co.id), "
    "(SELECT count(*) FROM clients c WHERE c.company_id = co.id), "
    "(SELECT max(t.last_incoming_at) FROM tickets t WHERE t.company_id = co.id), "
    "co.created_at, co.updated_at, co.ignored";
inline constexpr std::string_view COMPANY_FROM = "companies co LEFT JOIN folders f ON f.id = co.folder_id";

// The select list of a Contact, over "clients c LEFT JOIN companies co ON co.id = c.company_id".
inline constexpr std::string_view CONTACT_COLUMNS =
    "c.id, c.email, c.name, c.domain, c.company_id, co.name, c.role, c.phone, c.notes, "
    "c.default_priority, c.vip, "
    "(SELECT count(*) FROM tickets t WHERE t.client_id = c.id AND t.status != 'closed'), "
    "(SELECT count(*) FROM tickets t WHERE t.client_id = c.id), "
    "(SELECT max(t.last_incoming_at) FROM tickets t WHERE t.client_id = c.id), "
    "c.ignored";
inline constexpr std::string_view CONTACT_FROM = "clients c LEFT JOIN companies co ON co.id = c.company_id";

// ---- lookups -------------------------------------------------------------------------------

// A domain list in normal form: each entry normalised, empties dropped, sorted by bytes, unique.
std::vector<std::string> company_domains_parse(const std::vector<std::string>& entries);
// The contact number of an address (trimmed; ASCII case ignored), or none.
Result<std::optional<std::int64_t>> contact_id_by_email(store::Connection& conn, std::string_view email);
// A reply-time map from its stored text: one JSON object of integers, else none (never an error).
std::optional<SlaMap> company_sla_parse(std::string_view text);
// The stored text of a reply-time map (a JSON object, keys in byte order).
std::string company_sla_text(const SlaMap& sla);

// ---- row readers ---------------------------------------------------------------------------

// Over a row of COMPANY_COLUMNS / CONTACT_COLUMNS. A column of the wrong type is a Db error;
// only `domains` and `sla` are forgiving.
Result<Company> company_from_row(const store::Statement& row);
Result<Contact> contact_from_row(const store::Statement& row);

// ---- JSON ----------------------------------------------------------------------------------
// Two forms, never mixed: command answers keep the record's field order; JSON values (for agent
// tools, the assistant and the company views) keep every object's members in ascending byte
// order of the keys.

// JSON values.
Json company_to_json(const Company& company);
Json contact_json(const Contact& contact);

// Command answers in record order.
Json company_record_json(const Company& company);
Json contact_record_json(const Contact& contact);
// Appends a JSON array of contacts, in list order, to `out`; fails only with the writer's error.
Status contacts_write(const std::vector<Contact>& contacts, std::string& out);
// The answer text of one company (record order).
Result<std::string> company_write(const Company& company);

}  // namespace torvelle::clients
