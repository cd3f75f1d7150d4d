#include "clients/sender_card.h"

#include <nlohmann/json.hpp>

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "clients/contacts.h"
#include "clients/savepoint.h"
#include "compose/template_fill.h"
#include "lib/unicode.h"

namespace torvelle::clients {

namespace {

std::string domain_of(std::string_view address) {
  const auto at = address.rfind('@');
  return std::string(at == std::string_view::npos ? address : address.substr(at + 1));
}

}  // namespace

Result<CardAddress> card_address_for_message(store::Connection& conn, std::int64_t message_id) {
  using Row = std::tuple<std::string, std::string, bool, std::optional<std::string>, std::string>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT m.from_addr, m.from_name, m.outgoing, f.role, m.to_addrs FROM messages m JOIN folders f ON "
      "f.id = m.folder_id WHERE m.id = ?1",
      message_id));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  const auto& [from_addr, from_name, outgoing, role, to_addrs] = *row;
  CardAddress out;
  if (outgoing || role == "sent" || role == "drafts") {
    auto first = compose::first_recipient(to_addrs);
    if (!first) return msg_error("wiadomość nie ma poprawnego adresata", "the message has no valid recipient");
    out.email = unicode::to_lower(first->first);
    const std::string name = first->second ? std::string(unicode::trim(*first->second)) : std::string();
    out.name = name.empty() ? out.email : name;
    out.recipient = true;
    return out;
  }
  out.email = unicode::to_lower(unicode::trim(from_addr));
  if (out.email.empty()) return msg_error("wiadomość nie ma adresu nadawcy", "the message has no sender address");
  const std::string name(unicode::trim(from_name));
  out.name = name.empty() ? out.email : name;
  return out;
}

Result<SenderCard> sender_card_build(store::Connection& conn, const CardAddress& address) {
  SenderCard card;
  card.email = address.email;
  card.name = address.name;
  card.recipient = address.recipient;
  const std::string domain = domain_of(address.email);
  using Row = std::tuple<std::int64_t, bool, bool, std::optional<std::int64_t>, std::optional<std::string>>;
  static const std::string sql = "SELECT c.id, " + std::string(mail::contact_in_directory_sql) +
                                 ", c.vip, c.company_id, co.name FROM clients c LEFT JOIN companies co ON "
                                 "co.id = c.company_id WHERE lower(c.email) = ?1 ORDER BY c.id LIMIT 1";
  auto row = TV_TRY(store::query_optional<Row>(conn, sql, address.email));
  if (row) {
    card.contact_id = std::get<0>(*row);
    card.vip = std::get<2>(*row);
  }
  if (row && std::get<1>(*row)) {
    card.in_directory = true;
    card.company_id = std::get<3>(*row);
    card.company_name = std::get<4>(*row);
  } else if (auto owner = TV_TRY(mail::company_for_address(conn, domain))) {
    card.company_id = owner;
    card.company_name = TV_TRY(store::query_optional<std::string>(conn, "SELECT name FROM companies WHERE id = ?1", *owner));
  }
  if (!card.company_id && !domain.empty() && domain.find('.') != std::string::npos && !mail::is_public_mail_domain(domain)) {
    card.suggest_domain = domain;
  }
  return card;
}

Json sender_card_json(const SenderCard& c) {
  Json o = Json::object();
  o["email"] = c.email;
  o["name"] = c.name;
  o["recipient"] = c.recipient;
  o["contactId"] = c.contact_id ? Json(*c.contact_id) : Json(nullptr);
  o["inDirectory"] = c.in_directory;
  o["vip"] = c.vip;
  o["companyId"] = c.company_id ? Json(*c.company_id) : Json(nullptr);
  o["companyName"] = c.company_name ? Json(*c.company_name) : Json(nullptr);
  o["suggestDomain"] = c.suggest_domain ? Json(*c.suggest_domain) : Json(nullptr);
  return o;
}

Result<SenderCard> sender_add_tx(store::Connection& conn, std::int64_t message_id) {
  const CardAddress address = TV_TRY(card_address_for_message(conn, message_id));
  // One unit: a failure after the first write must not leave a half-added card.
  auto sp = TV_TRY(Savepoint::begin(conn));
  if (auto id = TV_TRY(contact_id_by_email(conn, address.email))) {
    TV_TRY(store::execute(conn,
                          "UPDATE clients SET added = 1, name = CASE WHEN trim(name) = '' OR lower(name) = "
                          "lower(email) THEN ?2 ELSE name END WHERE id = ?1",
                          *id, address.name));
    auto company = TV_TRY(store::query_one<std::optional<std::int64_t>>(conn, "SELECT company_id FROM clients WHERE id = ?1", *id));
    if (!company) {
      if (auto owner = TV_TRY(mail::company_for_address(conn, domain_of(address.email)))) {
        TV_TRY(contact_company_set(conn, *id, owner));
      }
    }
  } else {
    ContactPatch patch;
    patch.name = address.name;
    TV_TRY(contact_insert(conn, address.email, std::nullopt, patch));
  }
  auto card = TV_TRY(sender_card_build(conn, address));
  TV_TRY(sp.release());
  return card;
}

Result<SenderCard> sender_set_vip_tx(store::Connection& conn, std::int64_t message_id, bool vip) {
  const CardAddress address = TV_TRY(card_address_for_message(conn, message_id));
  auto sp = TV_TRY(Savepoint::begin(conn));
  if (auto id = TV_TRY(contact_id_by_email(conn, address.email))) {
    ContactPatch patch;
    patch.vip = vip;
    TV_TRY(contact_apply_patch(conn, *id, patch));
  } else if (vip) {
    ContactPatch patch;
    patch.name = address.name;
    patch.vip = true;
    TV_TRY(contact_insert(conn, address.email, std::nullopt, patch));
  }
  auto card = TV_TRY(sender_card_build(conn, address));
  TV_TRY(sp.release());
  return card;
}

}  // namespace torvelle::clients
