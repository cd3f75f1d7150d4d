/*
 * Decides whether a mail address is known and on what ground, going from the exact contact row to
 * the company hint and last to the address's domain. An ignored mark on the contact or on the
 * company being judged ends the search with no reason given.
 */
#include "vacation/known_contact.h"

#include <tuple>

#include "clients/clients.h"
#include "store/sqlite.h"

namespace torvelle::vacation {

namespace {

Result<std::optional<std::string>> unless_ignored(store::Connection& conn, std::int64_t company_id,
                                                  const char* reason) {
  if (TV_TRY(company_ignored(conn, company_id))) return std::optional<std::string>();
  return std::optional<std::string>(reason);
}

}  // namespace

Result<bool> company_ignored(store::Connection& conn, std::int64_t company_id) {
  auto v = TV_TRY(store::query_optional<bool>(conn, "SELECT ignored FROM companies WHERE id = ?1", company_id));
  return v.value_or(false);
}

Result<std::optional<std::string>> sender_is_known_contact(store::Connection& conn, std::string_view address,
                                                           std::optional<std::int64_t> company_hint) {
  using Row = std::tuple<bool, std::optional<std::int64_t>, bool>;
  // The directory condition is spliced in as a third column, so "curated" follows the definition
  // kept with the clients code.
  static const std::string sql = "SELECT c.ignored, c.company_id, " + std::string(clients::contact_in_directory_sql) +
                                 " FROM clients c WHERE c.email = ?1";
  auto contact = TV_TRY(store::query_optional<Row>(conn, sql, address));
  if (contact) {
    const auto& [ignored, company, curated] = *contact;
    // Tested before the hint, so mail in a customer's folder does not make an ignored contact
    // known.
    if (ignored) return std::optional<std::string>();
    if (company_hint) return unless_ignored(conn, *company_hint, "folder");
    if (company) return unless_ignored(conn, *company, "company");
    // A contact with no company that is not curated falls through to the domain lookup, like an
    // address with no row.
    if (curated) return std::optional<std::string>("contact");
  } else if (company_hint) {
    return unless_ignored(conn, *company_hint, "folder");
  }
  // The last @ is the separator; text without one is looked up whole as a domain.
  const std::size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  auto found = TV_TRY(clients::company_for_address(conn, domain));
  if (!found) return std::optional<std::string>();
  return unless_ignored(conn, *found, "company");
}

}  // namespace torvelle::vacation
