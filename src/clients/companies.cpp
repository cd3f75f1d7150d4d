// Company cards: list, create, change, delete, adopt contacts, create from a contact's domain.
#include "clients/companies.h"

#include <nlohmann/json.hpp>

#include "clients/savepoint.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "search/search_text.h"
#include "statesync/company_tickets.h"
#include "mail/sender_lookups.h"
#include "tickets/reply_clock.h"

namespace torvelle::clients {

namespace {

std::int64_t now_seconds() { return runtime::clock().unix_seconds(); }

AppError company_needs_name_error() { return msg_error("firma musi mieć nazwę", "the company needs a name"); }

// The text columns a patch writes, each with its own fixed statement.
Status write_text(store::Connection& conn, std::string_view sql, std::int64_t id, const std::optional<std::string>& v) {
  // An absent field leaves its column alone, while a blank one is trimmed to "" and stored, which
  // is how a patch empties a column. Each statement must take the number as ?1 and the text as ?2.
  if (!v) return {};
  TV_TRY(store::execute(conn, sql, id, std::string(unicode::trim(*v))));
  return {};
}

}  // namespace

AppError no_such_company_error() { return msg_error("nie ma takiej firmy", "no such company"); }
AppError no_such_contact_error() { return msg_error("nie ma takiej osoby", "no such contact"); }

// Opens no savepoint: the caller must hold one if a failure halfway is to undo the clocks already
// rewritten.
Status reply_clocks_recompute(store::Connection& conn, const std::vector<std::int64_t>& ticket_ids) {
  for (const auto id : ticket_ids) TV_TRY(tickets::recompute_reply_clock(conn, id));
  return {};
}

Result<std::vector<Company>> companies_query(store::Connection& conn, const std::optional<std::string>& query) {
  // ?1 serves both conditions and is bound once. The domain test runs on the stored JSON text, so
  // "exam" finds a company holding ["example.com"].
  static const std::string sql = "SELECT " + std::string(COMPANY_COLUMNS) + " FROM " + std::string(COMPANY_FROM) +
                                 " WHERE co.name LIKE ?1 ESCAPE '\\' OR co.domains LIKE ?1 ESCAPE '\\'"
                                 " ORDER BY lower(co.name)";
  auto st = TV_TRY(conn.prepare(sql));
  st.bind(1, search::escape_like(query.value_or(std::string())));
  std::vector<Company> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(company_from_row(st)));
  return out;
}

Status company_exists_check(store::Connection& conn, std::int64_t id) {
  auto row = TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT id FROM companies WHERE id = ?1", id));
  if (!row) return no_such_company_error();
  return {};
}

Result<std::string> company_name_by_id(store::Connection& conn, std::int64_t id) {
  return store::query_one<std::string>(conn, "SELECT name FROM companies WHERE id = ?1", id);
}

Result<std::string> company_domains_json(const std::vector<std::string>& domains) {
  Json arr = Json::array();
  for (const auto& d : domains) arr.push_back(d);
  return json_dump(arr);
}

std::string json_list_or_empty(const AppError& writer_error) {
  (void)writer_error;
  return "[]";
}

// Each present field gets its own UPDATE inside one savepoint, so an early return before
// sp.release() also undoes the fields already written: a failure at `sla` loses the new name too.
Status company_apply_patch(store::Connection& conn, std::int64_t id, const CompanyPatch& patch) {
  if (priority_out_of_range(patch.default_priority)) return priority_range_error();
  auto sp = TV_TRY(Savepoint::begin(conn));
  // An UPDATE that matches no row still succeeds, so without this check a patch for an unknown
  // number would look applied.
  TV_TRY(company_exists_check(conn, id));
  if (patch.name) {
    const std::string name(unicode::trim(*patch.name));
    if (name.empty()) return company_needs_name_error();
    TV_TRY(store::execute(conn, "UPDATE companies SET name = ?2 WHERE id = ?1", id, name));
  }
  if (patch.domains) {
    // The list is stored in normal form: "b.pl", "a.pl", "a.pl" becomes ["a.pl","b.pl"].
    auto text = company_domains_json(company_domains_parse(*patch.domains));
    const std::string stored = text.ok() ? std::move(text).value() : json_list_or_empty(text.error());
    TV_TRY(store::execute(conn, "UPDATE companies SET domains = ?2 WHERE id = ?1", id, stored));
  }
  TV_TRY(write_text(conn, "UPDATE companies SET phone = ?2 WHERE id = ?1", id, patch.phone));
  TV_TRY(write_text(conn, "UPDATE companies SET address = ?2 WHERE id = ?1", id, patch.address));
  TV_TRY(write_text(conn, "UPDATE companies SET tax_id = ?2 WHERE id = ?1", id, patch.tax_id));
  TV_TRY(write_text(conn, "UPDATE companies SET website = ?2 WHERE id = ?1", id, patch.website));
  TV_TRY(write_text(conn, "UPDATE companies SET notes = ?2 WHERE id = ?1", id, patch.notes));
  if (patch.default_priority) {
    TV_TRY(store::execute(conn, "UPDATE companies SET default_priority = ?2 WHERE id = ?1", id,
                          *patch.default_priority));
  }
  // Two levels of optional: an absent outer value keeps the map, a present outer with an empty
  // inner clears it, and both present replace it.
  if (patch.sla) {
    std::optional<std::string> text;
    if (*patch.sla) text = company_sla_text(**patch.sla);
    TV_TRY(store::execute(conn, "UPDATE companies SET sla = ?2 WHERE id = ?1", id, text));
    // Must follow the write above, since the deadlines are worked out from the company's stored
    // map.
    TV_TRY(statesync::company_open_tickets(conn, id));
  }
  if (patch.ignored) {
    TV_TRY(store::execute(conn, "UPDATE companies SET ignored = ?2 WHERE id = ?1", id, *patch.ignored ? 1 : 0));
  }
  // Runs even when the patch has no fields, so an empty patch still moves updated_at.
  TV_TRY(store::execute(conn, "UPDATE companies SET updated_at = ?2 WHERE id = ?1", id, now_seconds()));
  TV_TRY(sp.release());
  return {};
}

Result<std::uint64_t> company_adopt_contacts(store::Connection& conn, std::int64_t id) {
  auto sp = TV_TRY(Savepoint::begin(conn));
  auto text = TV_TRY(store::query_optional<std::string>(conn, "SELECT domains FROM companies WHERE id = ?1", id));
  if (!text) return no_such_company_error();
  std::uint64_t moved = 0;
  // The domains come from the stored row, so a caller has to write them first. Parsing them again
  // gives the lower-case form that lower(domain) is compared with.
  for (const auto& domain : company_domains_parse(mail::company_domains_read(*text))) {
    // Unrelated people share a free-mail domain, so adopting by it would pull strangers into this
    // company.
    if (mail::is_public_mail_domain(domain)) continue;
    // The company_id IS NULL test leaves other companies' contacts where they are. The changed-row
    // counts add up: two domains matching 2 and 3 free contacts give 5, and a repeat run gives 0.
    moved += static_cast<std::uint64_t>(TV_TRY(store::execute(
        conn, "UPDATE clients SET company_id = ?1 WHERE company_id IS NULL AND lower(domain) = ?2", id, domain)));
  }
  // The adopted open tickets now run on this company's reply times.
  auto st = TV_TRY(conn.prepare(
      "UPDATE tickets SET company_id = ?1 WHERE company_id IS NULL AND client_id IN "
      "(SELECT id FROM clients WHERE company_id = ?1) RETURNING id, status != 'closed'"));
  st.bind(1, id);
  // Closed tickets move as well, but only open ones are kept for the clocks. The update covers
  // contacts who joined earlier too, so tickets can move even when `moved` is 0.
  std::vector<std::int64_t> open;
  while (TV_TRY(st.step())) {
    if (TV_TRY(st.get<bool>(1))) open.push_back(TV_TRY(st.get<std::int64_t>(0)));
  }
  // Waits until the stepping is done, so tickets are not rewritten while the UPDATE is still
  // returning rows.
  TV_TRY(reply_clocks_recompute(conn, open));
  TV_TRY(sp.release());
  return moved;
}

Result<std::int64_t> company_insert(store::Connection& conn, const CompanyPatch& patch) {
  const std::string name(unicode::trim(patch.name.value_or(std::string())));
  if (name.empty()) return company_needs_name_error();
  if (priority_out_of_range(patch.default_priority)) return priority_range_error();
  // One unit: a failure after the insert must not leave a half-made card that a retry duplicates.
  auto sp = TV_TRY(Savepoint::begin(conn));
  TV_TRY(store::execute(conn, "INSERT INTO companies (name, created_at, updated_at) VALUES (?1, ?2, ?2)", name,
                        now_seconds()));
  // Read straight after the insert, since a later insert on this connection would replace the
  // value.
  const std::int64_t id = conn.last_insert_rowid();
  // The patch must come first: it stores the domains that company_adopt_contacts reads back from
  // the row, and the reply times the adopted tickets will run on.
  TV_TRY(company_apply_patch(conn, id, patch));
  TV_TRY(company_adopt_contacts(conn, id));
  TV_TRY(sp.release());
  return id;
}

Status company_delete_tx(store::Connection& conn, std::int64_t id) {
  auto sp = TV_TRY(Savepoint::begin(conn));
  // Collected before the delete, because afterwards the tickets no longer carry this company's
  // number.
  const auto open = TV_TRY(store::query_all<std::int64_t>(
      conn, "SELECT id FROM tickets WHERE company_id = ?1 AND status != 'closed'", id));
  TV_TRY(store::execute(conn, "DELETE FROM companies WHERE id = ?1", id));
  // The freed tickets fall back to their accounts' reply times.
  TV_TRY(reply_clocks_recompute(conn, open));
  TV_TRY(sp.release());
  return {};
}

Result<std::int64_t> company_for_contact_domain(store::Connection& conn, std::int64_t contact_id) {
  auto domain = TV_TRY(store::query_optional<std::string>(conn, "SELECT domain FROM clients WHERE id = ?1", contact_id));
  if (!domain) return no_such_contact_error();
  if (domain->empty() || mail::is_public_mail_domain(*domain)) {
    return AppError::msg(i18n::trf("{domain} to domena poczty darmowej: firmę trzeba założyć ręcznie",
                                   "{domain} is a free email domain: create the company manually",
                                   {i18n::arg("domain", *domain)}));
  }
  if (auto owner = TV_TRY(mail::company_for_address(conn, *domain))) {
    return AppError::msg(i18n::trf("domena {domain} należy już do firmy nr {existing}",
                                   "the domain {domain} already belongs to company no. {existing}",
                                   {i18n::arg("domain", *domain), i18n::arg("existing", static_cast<long long>(*owner))}));
  }
  CompanyPatch patch;
  patch.name = *domain;
  patch.domains = std::vector<std::string>{*domain};
  return company_insert(conn, patch);
}

}  // namespace torvelle::clients
