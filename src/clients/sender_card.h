// The small card beside an open message about its other party: the sender of received mail, the
// first recipient of mail sent or drafted. It tells whether the address is a contact and a card of
// the directory, whether it is a VIP, which company it belongs to, and which domain could become a
// new company. Runs on the caller's connection under its Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::clients {

struct SenderCard {
  std::string email;
  std::string name;
  bool recipient = false;
  std::optional<std::int64_t> contact_id;
  bool in_directory = false;
  bool vip = false;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_name;
  std::optional<std::string> suggest_domain;
};

struct CardAddress {
  std::string email;
  std::string name;
  bool recipient = false;
};

Result<CardAddress> card_address_for_message(store::Connection& conn, std::int64_t message_id);
Result<SenderCard> sender_card_build(store::Connection& conn, const CardAddress& address);
// The nine keys in field order.
Json sender_card_json(const SenderCard& card);

// Puts the card's address into the directory (marks a contact added, fills a blank name, attaches
// a company-less contact to its domain's company; else creates the contact). One savepoint.
Result<SenderCard> sender_add_tx(store::Connection& conn, std::int64_t message_id);
// Sets or clears the VIP mark of the card's address; a missing contact is created only to set it.
Result<SenderCard> sender_set_vip_tx(store::Connection& conn, std::int64_t message_id, bool vip);

}  // namespace torvelle::clients
