/*
 * Reduces typed text to a bare lower-case domain, puts it through a chain of refusals, and then
 * adds it to the company's stored list and takes over matching contacts. Every refusal returns
 * before the savepoint opens, so none has a write to undo. The ownership lookup also answers the
 * repeat case, where the company holds the domain already.
 */
#include "clients/company_view/company_domain.h"

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "clients/savepoint.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"

namespace torvelle::clients {

namespace {

// The dot must lie inside the text, so "localhost", ".com" and "example." all fail. A comma or
// semicolon means several entries were typed at once. White space is tested per decoded character,
// not per byte, so wider Unicode spaces count too.
bool acceptable_domain(std::string_view d) {
  if (d.empty() || d.find('.') == std::string_view::npos || d.front() == '.' || d.back() == '.') return false;
  if (d.find(',') != std::string_view::npos || d.find(';') != std::string_view::npos) return false;
  for (std::size_t pos = 0; pos < d.size();) {
    if (unicode::is_white_space(unicode::next_char(d, pos))) return false;
  }
  return true;
}

}  // namespace

Result<std::uint64_t> company_domain_add(store::Connection& conn, std::int64_t company_id, std::string_view typed) {
  TV_TRY(company_exists_check(conn, company_id));
  const std::string_view trimmed = unicode::trim(typed);
  std::string domain = unicode::to_lower(trimmed);
  if (const auto at = domain.rfind('@'); at != std::string::npos) domain.erase(0, at + 1);
  if (!acceptable_domain(domain)) {
    return AppError::msg(i18n::trf("{text} to nie jest domena (np. example.com)", "{text} isn't a domain (e.g. example.com)",
                                   {i18n::arg("text", trimmed)}));
  }
  if (mail::is_public_mail_domain(domain)) {
    return AppError::msg(i18n::trf(
        "{domain} to domena poczty darmowej: osoby z niej nie należą do jednej firmy. Przenieś osobę do firmy ręcznie.",
        "{domain} is a free email domain: its users don't belong to one company. Move the person to the company "
        "manually.",
        {i18n::arg("domain", domain)}));
  }
  if (auto owner = TV_TRY(mail::company_for_address(conn, domain))) {
    if (*owner == company_id) return std::uint64_t{0};
    const std::string name = TV_TRY(company_name_by_id(conn, *owner));
    return AppError::msg(i18n::trf("domena {domain} należy już do firmy {name}; połącz firmy albo usuń tam domenę",
                                   "the domain {domain} already belongs to {name}; merge the companies or remove the "
                                   "domain there",
                                   {i18n::arg("domain", domain), i18n::arg("name", name)}));
  }
  // One unit: the new domain is only kept together with the contacts it brings.
  auto sp = TV_TRY(Savepoint::begin(conn));
  // The current list is read inside the savepoint and extended, so domains stored earlier are
  // kept.
  const auto stored =
      TV_TRY(store::query_one<std::string>(conn, "SELECT domains FROM companies WHERE id = ?1", company_id));
  auto list = mail::company_domains_read(stored);
  list.push_back(domain);
  auto text = company_domains_json(company_domains_parse(list));
  const std::string value = text.ok() ? std::move(text).value() : json_list_or_empty(text.error());
  TV_TRY(store::execute(conn, "UPDATE companies SET domains = ?2, updated_at = ?3 WHERE id = ?1", company_id, value,
                        runtime::clock().unix_seconds()));
  // Adoption receives only the company's number, so it must follow the UPDATE for the new domain
  // to be in the row it can look up.
  const std::uint64_t adopted = TV_TRY(company_adopt_contacts(conn, company_id));
  TV_TRY(sp.release());
  return adopted;
}

}  // namespace torvelle::clients
