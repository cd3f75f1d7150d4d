// Contact cards: lists, one card, create, patch; assignment to companies and merges of cards.
#include "clients/contacts.h"

#include <nlohmann/json.hpp>

#include "clients/companies.h"
#include "search/search_text.h"
#include "clients/savepoint.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "agent_tools/tool_json.h"
#include "mail/sender_lookups.h"
#include "runtime/clock.h"

namespace torvelle::clients {

namespace {

// The open tickets a statement with "RETURNING id, status != 'closed'" changed.
Result<std::vector<std::int64_t>> open_returned(store::Statement& st) {
  // Closed tickets were changed by the statement too; they are only left out of the result,
  // because the callers use it to recompute the reply clocks of open tickets.
  std::vector<std::int64_t> open;
  while (TV_TRY(st.step())) {
    if (TV_TRY(st.get<bool>(1))) open.push_back(TV_TRY(st.get<std::int64_t>(0)));
  }
  return open;
}

}  // namespace

Result<std::vector<Contact>> contacts_list_read(store::Connection& conn, std::optional<std::int64_t> company_id,
                                                const std::optional<std::string>& query) {
  // The text is built once, on the first call. A NULL ?1 switches the company filter off. The
  // limit is written out here and again as kContactsListLimit, so the two must be changed
  // together.
  static const std::string sql = "SELECT " + std::string(CONTACT_COLUMNS) + " FROM " + std::string(CONTACT_FROM) +
                                 " WHERE (?1 IS NULL OR c.company_id = ?1)"
                                 " AND (c.name LIKE ?2 ESCAPE '\\' OR c.email LIKE ?2 ESCAPE '\\')"
                                 " ORDER BY lower(c.name) LIMIT 2000";
  auto st = TV_TRY(conn.prepare(sql));
  // The SQL adds no wildcards of its own, so matching inside a name depends on the pattern
  // escape_like returns.
  st.bind(1, company_id).bind(2, search::escape_like(query.value_or(std::string())));
  std::vector<Contact> out;
  while (TV_TRY(st.step())) out.push_back(TV_TRY(contact_from_row(st)));
  return out;
}

// Uses the same column list as contacts_list_read, because contact_from_row reads the rows of
// both.
Result<Contact> contact_load_by_id(store::Connection& conn, std::int64_t id) {
  static const std::string sql =
      "SELECT " + std::string(CONTACT_COLUMNS) + " FROM " + std::string(CONTACT_FROM) + " WHERE c.id = ?1";
  auto st = TV_TRY(conn.prepare(sql));
  st.bind(1, id);
  if (!TV_TRY(st.step())) return no_such_contact_error();
  return contact_from_row(st);
}

// Only the fields present in the patch are written, each by its own UPDATE, and the savepoint
// binds them together. The priority is tested first, before anything is opened.
Status contact_apply_patch(store::Connection& conn, std::int64_t id, const ContactPatch& patch) {
  if (priority_out_of_range(patch.default_priority)) return priority_range_error();
  auto sp = TV_TRY(Savepoint::begin(conn));
  // An UPDATE that matches no row still succeeds, so without this lookup a wrong number would pass
  // as a successful patch.
  auto row = TV_TRY(store::query_optional<std::int64_t>(conn, "SELECT id FROM clients WHERE id = ?1", id));
  if (!row) return no_such_contact_error();
  struct Text {
    std::string_view sql;
    const std::optional<std::string>& value;
  };
  const Text texts[] = {
      {"UPDATE clients SET name = ?2 WHERE id = ?1", patch.name},
      {"UPDATE clients SET role = ?2 WHERE id = ?1", patch.role},
      {"UPDATE clients SET phone = ?2 WHERE id = ?1", patch.phone},
      {"UPDATE clients SET notes = ?2 WHERE id = ?1", patch.notes},
  };
  for (const auto& t : texts) {
    // An absent value keeps the column, while a present one replaces it even when empty: a phone
    // of two spaces is trimmed and clears the stored phone.
    if (t.value) TV_TRY(store::execute(conn, t.sql, id, std::string(unicode::trim(*t.value))));
  }
  if (patch.default_priority) {
    TV_TRY(store::execute(conn, "UPDATE clients SET default_priority = ?2 WHERE id = ?1", id, *patch.default_priority));
  }
  if (patch.vip) TV_TRY(store::execute(conn, "UPDATE clients SET vip = ?2 WHERE id = ?1", id, *patch.vip ? 1 : 0));
  if (patch.ignored) {
    TV_TRY(store::execute(conn, "UPDATE clients SET ignored = ?2 WHERE id = ?1", id, *patch.ignored ? 1 : 0));
  }
  TV_TRY(sp.release());
  return {};
}

// Normalises and tests the address, settles company and name, then inserts a bare card and lets
// contact_apply_patch fill in the rest, so field rules live in one place.
Result<std::int64_t> contact_insert(store::Connection& conn, std::string_view address,
                                    std::optional<std::int64_t> company_id, const ContactPatch& patch) {
  const std::string email = unicode::to_lower(unicode::trim(address));
  const std::size_t at = email.rfind('@');
  if (at == std::string::npos || email.find('@') == 0 || email.find('.', at + 1) == std::string::npos ||
      unicode::has_white_space(email)) {
    return AppError::msg(i18n::trf("{email} to nie jest adres e-mail", "{email} isn't an email address",
                                   {i18n::arg("email", email)}));
  }
  const std::string domain = email.substr(at + 1);
  // The lookup uses the lower-cased address, the form that is also stored, so different capitals
  // don't produce a second card.
  if (auto existing = TV_TRY(contact_id_by_email(conn, email))) {
    return AppError::msg(i18n::trf("osoba z adresem {email} już jest w kartotece (nr {existing})",
                                   "a contact with the address {email} already exists (no. {existing})",
                                   {i18n::arg("email", email), i18n::arg("existing", static_cast<long long>(*existing))}));
  }
  // contact_apply_patch tests this again, but only after the INSERT; here the refusal comes before
  // any write.
  if (priority_out_of_range(patch.default_priority)) return priority_range_error();
  std::optional<std::int64_t> company;
  if (company_id) {
    TV_TRY(company_exists_check(conn, *company_id));
    company = company_id;
  } else {
    // The domain's owner is consulted only when no company was given. If nobody owns it, the card
    // is stored without a company.
    company = TV_TRY(mail::company_for_address(conn, domain));
  }
  std::string name(unicode::trim(patch.name.value_or(std::string())));
  const bool name_given = !name.empty();
  if (!name_given) name = email;

  // One unit: a failing patch must not leave a bare card behind that a retry then refuses.
  auto sp = TV_TRY(Savepoint::begin(conn));
  TV_TRY(store::execute(conn, "INSERT INTO clients (email, name, domain, company_id, added) VALUES (?1, ?2, ?3, ?4, 1)",
                        email, name, domain, company));
  // Must be read right after the INSERT, before another insert on this connection replaces it.
  const std::int64_t id = conn.last_insert_rowid();
  // A name of only spaces counts as not given. Left in the patch, it would be trimmed to an empty
  // text and overwrite the address that the INSERT stored as the name.
  ContactPatch rest = patch;
  if (!name_given) rest.name.reset();  // the address stays the name
  TV_TRY(contact_apply_patch(conn, id, rest));
  TV_TRY(sp.release());
  return id;
}

Json contact_json_value(const Contact& contact) { return agent_tools::tool_json_snake_case(contact_json(contact)); }

// Reads the old company first, because the ticket move depends on it and the UPDATE of the card
// overwrites it.
Status contact_company_set(store::Connection& conn, std::int64_t contact_id, std::optional<std::int64_t> company_id) {
  auto sp = TV_TRY(Savepoint::begin(conn));
  auto st = TV_TRY(conn.prepare("SELECT company_id FROM clients WHERE id = ?1"));
  st.bind(1, contact_id);
  if (!TV_TRY(st.step())) return no_such_contact_error();
  // The optional keeps a contact without a company apart from a missing contact, which was refused
  // above.
  const auto old_company = TV_TRY(st.get<std::optional<std::int64_t>>(0));
  st.reset();
  TV_TRY(store::execute(conn, "UPDATE clients SET company_id = ?2 WHERE id = ?1", contact_id, company_id));
  // IS also matches NULL with NULL, so tickets without a company follow a contact that had none.
  // When a contact goes from company 4 to 9, its tickets on 4 move and one on 7 stays. The
  // separate NULL test is needed because NULL NOT IN a non-empty list is NULL, which would exclude
  // those tickets.
  auto move = TV_TRY(conn.prepare(
      "UPDATE tickets SET company_id = ?3 WHERE client_id = ?1 AND company_id IS ?2 "
      "AND (company_id IS NULL OR company_id NOT IN (SELECT id FROM companies WHERE folder_id IS NOT NULL)) "
      "RETURNING id, status != 'closed'"));
  move.bind(1, contact_id).bind(2, old_company).bind(3, company_id);
  const auto open = TV_TRY(open_returned(move));
  // Runs after the move, so the clocks are worked out from the company the tickets now carry.
  TV_TRY(reply_clocks_recompute(conn, open));
  TV_TRY(sp.release());
  return {};
}

Status companies_merge_tx(store::Connection& conn, std::int64_t kept, std::int64_t merged) {
  // Without this test the DELETE below would remove the very company that is to be kept.
  if (kept == merged) {
    return msg_error("nie można połączyć firmy z nią samą", "a company can't be merged with itself");
  }
  auto sp = TV_TRY(Savepoint::begin(conn));
  using Row = std::tuple<std::string, std::optional<std::int64_t>>;
  constexpr std::string_view kRead = "SELECT domains, folder_id FROM companies WHERE id = ?1";
  // Both rows are read before the first write: this proves that both companies exist and saves the
  // merged one's domains and folder, which are lost once it is deleted.
  auto kept_row = TV_TRY(store::query_optional<Row>(conn, kRead, kept));
  if (!kept_row) return no_such_company_error();
  auto merged_row = TV_TRY(store::query_optional<Row>(conn, kRead, merged));
  if (!merged_row) return no_such_company_error();
  std::vector<std::string> domains = mail::company_domains_read(std::get<0>(*kept_row));
  for (auto& d : mail::company_domains_read(std::get<0>(*merged_row))) domains.push_back(std::move(d));

  // After this UPDATE the moved tickets look like the kept company's own, so RETURNING is the only
  // record of which ones need new clocks. Unlike contact_company_set, it also moves tickets of a
  // company with a client folder.
  auto move = TV_TRY(conn.prepare("UPDATE tickets SET company_id = ?1 WHERE company_id = ?2 RETURNING id, status != 'closed'"));
  move.bind(1, kept).bind(2, merged);
  const auto open = TV_TRY(open_returned(move));
  TV_TRY(store::execute(conn, "UPDATE clients SET company_id = ?1 WHERE company_id = ?2", kept, merged));
  // Deleting comes after tickets and contacts have moved away, and before the kept row takes over
  // domains and folder, so the two rows don't claim the same ones at once.
  TV_TRY(store::execute(conn, "DELETE FROM companies WHERE id = ?1", merged));
  auto text = company_domains_json(company_domains_parse(domains));
  const std::string stored = text.ok() ? std::move(text).value() : json_list_or_empty(text.error());
  // With folders 3 and 8 the kept company stays on 3; with none and 8 it takes 8; with neither it
  // remains without one.
  const std::optional<std::int64_t> folder = std::get<1>(*kept_row) ? std::get<1>(*kept_row) : std::get<1>(*merged_row);
  TV_TRY(store::execute(conn, "UPDATE companies SET domains = ?2, folder_id = ?3, updated_at = ?4 WHERE id = ?1", kept,
                        stored, folder, runtime::clock().unix_seconds()));
  // The moved open tickets now run on the kept company's reply times.
  TV_TRY(reply_clocks_recompute(conn, open));
  TV_TRY(sp.release());
  return {};
}

// The kept card's own name, address and domain stay. Its company, role, phone and default priority
// are filled from the merged card only where empty, and flags take the larger value, so vip 0 and
// 1 give 1. Notes "a" and "b" become two lines, "a" first.
Status contacts_merge_tx(store::Connection& conn, std::int64_t kept, std::int64_t merged) {
  if (kept == merged) {
    return msg_error("nie można połączyć osoby z nią samą", "a contact can't be merged with itself");
  }
  auto sp = TV_TRY(Savepoint::begin(conn));
  // Only the contact of these tickets changes, not their company, so no reply clock needs
  // recomputing.
  TV_TRY(store::execute(conn, "UPDATE tickets SET client_id = ?1 WHERE client_id = ?2", kept, merged));
  // The notes are joined by a line feed only when both sides hold some: an empty side would leave
  // a lone line feed, which is no empty note and would make a recorded sender a directory card.
  const int changed = TV_TRY(store::execute(
      conn,
      "UPDATE clients SET "
      "company_id = coalesce(company_id, (SELECT company_id FROM clients WHERE id = ?2)), "
      "role = CASE WHEN role = '' THEN (SELECT role FROM clients WHERE id = ?2) ELSE role END, "
      "phone = CASE WHEN phone = '' THEN (SELECT phone FROM clients WHERE id = ?2) ELSE phone END, "
      "notes = trim(CASE WHEN (SELECT notes FROM clients WHERE id = ?2) = '' THEN notes "
      "WHEN notes = '' THEN (SELECT notes FROM clients WHERE id = ?2) "
      "ELSE notes || char(10) || (SELECT notes FROM clients WHERE id = ?2) END), "
      "default_priority = coalesce(default_priority, (SELECT default_priority FROM clients WHERE id = ?2)), "
      "vip = max(vip, (SELECT vip FROM clients WHERE id = ?2)), "
      "added = max(added, (SELECT added FROM clients WHERE id = ?2)) "
      "WHERE id = ?1 AND EXISTS (SELECT 1 FROM clients WHERE id = ?2)",
      kept, merged));
  // The EXISTS condition makes a missing merged card count as no change, so this one test covers
  // either card being absent. Returning before the release also gives up the ticket move made
  // above.
  if (changed == 0) return no_such_contact_error();
  // Has to come last, since the UPDATE reads the merged card's fields through its subqueries.
  TV_TRY(store::execute(conn, "DELETE FROM clients WHERE id = ?1", merged));
  TV_TRY(sp.release());
  return {};
}

}  // namespace torvelle::clients
