/*
 * Decides whether a sender is known and on what ground, and reads the account data and subject an
 * automatic reply needs. The decision goes from the exact contact row to the caller's company
 * hint, the contact's own company, the curated contact and last the company listing the domain.
 * Whichever company is reached first settles the answer through unless_ignored; a later ground is
 * not tried when that company is ignored.
 */
#include "mail/vacation_contacts.h"

#include <tuple>

#include "mail/sender_lookups.h"
#include "i18n/i18n.h"
#include "store/sqlite.h"

namespace torvelle::mail {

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

// A contact that is not ignored but has no hint, company or directory details falls through to the
// domain lookup, just like an address with no row.
Result<std::optional<std::string>> sender_is_known_contact(store::Connection& conn, std::string_view address,
                                                           std::optional<std::int64_t> company_hint) {
  using Row = std::tuple<bool, std::optional<std::int64_t>, bool>;
  static const std::string sql = "SELECT c.ignored, c.company_id, " + std::string(contact_in_directory_sql) +
                                 " FROM clients c WHERE c.email = ?1";
  auto contact = TV_TRY(store::query_optional<Row>(conn, sql, address));
  if (contact) {
    const auto& [ignored, company, curated] = *contact;
    // Tested before the hint, so an ignored contact stays unknown even when its mail lies in the
    // folder of a company that is not ignored.
    if (ignored) return std::optional<std::string>();
    if (company_hint) return unless_ignored(conn, *company_hint, "folder");
    if (company) return unless_ignored(conn, *company, "company");
    if (curated) return std::optional<std::string>("contact");
  } else if (company_hint) {
    return unless_ignored(conn, *company_hint, "folder");
  }
  // The last "@" splits the address; a text without one is looked up whole as a domain.
  const std::size_t at = address.rfind('@');
  const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
  auto found = TV_TRY(company_for_address(conn, domain));
  if (!found) return std::optional<std::string>();
  return unless_ignored(conn, *found, "company");
}

Result<std::vector<std::string>> own_addresses(store::Connection& conn) {
  return store::query_all<std::string>(conn, "SELECT lower(trim(email)) FROM accounts");
}

Result<AccountSender> account_sender(store::Connection& conn, std::int64_t account_id) {
  auto [name, email] = TV_TRY((store::query_one<std::tuple<std::string, std::string>>(
      conn, "SELECT name, email FROM accounts WHERE id = ?1", account_id)));
  return AccountSender{std::move(name), std::move(email)};
}

std::string autoreply_subject(std::string_view subject) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!subject.empty() && blank(subject.front())) subject.remove_prefix(1);
  while (!subject.empty() && blank(subject.back())) subject.remove_suffix(1);
  // A subject of blanks only is empty by now and gets the default.
  if (!subject.empty()) return std::string(subject);
  return i18n::tr("Autoodpowiedź", "Automatic reply");
}

}  // namespace torvelle::mail
