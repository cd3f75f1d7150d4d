/*
 * Builds the card of one address from a series of reads on one connection and turns it into JSON.
 * person_card_get is the way in: it takes the Store lock, normalizes the address and has
 * person_card_build fill the card. The order of the steps there matters: the domain is searched
 * for a company only when the contact names none, the other addresses are looked up by the name
 * chosen just before, and the last contact time needs the conversations. The queries compare with
 * lower-cased columns, so the address must already be normalized.
 */
#include "clients/person/person_card.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "clients/clients.h"
#include "mail/sender_lookups.h"
#include "clients/companies.h"
#include "clients/history/correspondence.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "mime/attachment_list.h"
#include "store/derived_schema.h"
#include "store/store.h"
#include "tickets/intake.h"

namespace torvelle::clients {

namespace {

Json opt_int(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<std::string> person_email_normalize(std::string_view text) {
  std::string_view t = unicode::trim(text);
  while (!t.empty() && t.front() == '<') t.remove_prefix(1);
  while (!t.empty() && t.back() == '>') t.remove_suffix(1);
  const std::string a = unicode::to_lower(unicode::trim(t));
  const std::size_t at = a.find('@');
  // Something must stand before the first '@'.
  bool ok = at != std::string::npos && at != 0;
  if (ok) {
    const std::string_view domain = std::string_view(a).substr(at + 1);
    ok = domain.find('.') != std::string_view::npos && !domain.starts_with('.') &&
         domain.find('@') == std::string_view::npos && !a.ends_with('.') && !unicode::has_white_space(a);
  }
  if (!ok) {
    return AppError::msg(i18n::trf("„{text}” to nie jest adres e-mail", "“{text}” is not an e-mail address",
                                   {i18n::arg("text", text)}));
  }
  return a;
}

Result<std::pair<std::string, bool>> contact_note_get(store::Connection& conn, std::string_view address) {
  using Row = std::tuple<std::string, bool>;
  // The e-mail is compared exactly, without lower(), so the address must have the normalized form
  // under which contact_note_store wrote it.
  auto row = TV_TRY(store::query_optional<Row>(conn, "SELECT note, muted FROM contact_notes WHERE email = ?1", address));
  if (!row) return std::pair<std::string, bool>(std::string(), false);
  return std::pair<std::string, bool>(std::move(std::get<0>(*row)), std::get<1>(*row));
}

// Folds the messages of the correspondence view into conversations, by ticket or else by
// normalized subject. A count covers only the messages that this view returned, not all the mail
// of the address.
Result<std::vector<PersonConversation>> person_conversations(store::Connection& conn, std::string_view address) {
  CorrespondenceArgs args;
  args.target = AddressTarget{std::string(address)};
  args.limit = 30;
  // The card stands without its conversations: a selection that fails only leaves them out.
  auto view = build_company_view(conn, args);
  if (!view.ok()) return std::vector<PersonConversation>{};

  // Read once before the loop, so that naming the account of a conversation needs no query of its
  // own.
  std::map<std::int64_t, std::string> accounts;
  {
    auto st = TV_TRY(conn.prepare("SELECT id, email FROM accounts"));
    while (TV_TRY(st.step())) accounts[TV_TRY(st.get<std::int64_t>(0))] = TV_TRY(st.get<std::string>(1));
  }
  std::vector<PersonConversation> out;
  std::map<std::string, std::size_t> by_key;
  for (auto& m : view->messages) {
    // The prefix keeps the two kinds of key apart: ticket 5 gives "t5", and a message without a
    // ticket whose subject is "5" gives "s5".
    const std::string key = m.ticket_id ? "t" + std::to_string(*m.ticket_id) : "s" + tickets::normalize_subject(m.subject);
    // The first message met under a key becomes `last`, so the order of the view decides which one
    // is shown; later ones only raise the count.
    if (auto it = by_key.find(key); it != by_key.end()) {
      ++out[it->second].count;
      continue;
    }
    // Goes on instead of stopping: once the list is full, later messages can still belong to a
    // conversation already in it and must be counted there.
    if (out.size() >= kPersonConversations) continue;
    PersonConversation c;
    const auto account = accounts.find(m.account_id);
    c.account_email = account == accounts.end() ? std::string() : account->second;
    c.last = RecentMessage{m.id, m.ticket_id, m.date, std::move(m.from_name), std::move(m.from_addr),
                           std::move(m.subject), std::move(m.direction)};
    c.count = 1;
    by_key.emplace(key, out.size());
    out.push_back(std::move(c));
  }
  return out;
}

// Returns the files to show and, separately, the number of messages with attachments from this
// address, which is not held to the limits of the list.
Result<std::pair<std::vector<PersonAttachment>, std::int64_t>> person_attachments(store::Connection& conn,
                                                                                   std::string_view address) {
  // The address rows narrow the search to messages that involve the address, and the from_addr
  // test then keeps those it sent. The text is shared by the count and the list, so both select
  // the same messages.
  static const std::string kSelection =
      " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id IN (SELECT message_id FROM message_addresses "
      "WHERE " + store::address_rows_match("?1") + ") AND lower(m.from_addr) = ?1 AND m.has_attachments = 1 "
      "AND coalesce(f.role, '') NOT IN ('trash', 'junk', 'drafts')";
  // Copies of one message in several folders share a message_id and count once; a row where it is
  // NULL counts by its own id.
  const std::int64_t messages = TV_TRY(store::query_one<std::int64_t>(
      conn, "SELECT count(DISTINCT coalesce(m.message_id, m.id))" + kSelection, address));
  std::vector<PersonAttachment> items;
  // The limit is on rows, not files, and is larger than the number of files wanted because
  // duplicate copies and unreadable lists use up rows without adding any.
  auto st = TV_TRY(conn.prepare("SELECT m.id, m.attachments, m.date, m.subject, m.message_id" + kSelection +
                                " ORDER BY m.date DESC, m.id DESC LIMIT 40"));
  st.bind(1, address);
  std::set<std::string> seen;
  while (items.size() < kPersonAttachments && TV_TRY(st.step())) {
    const auto message_id = TV_TRY(st.get<std::optional<std::string>>(4));
    // Skips a further copy of a message already handled. A missing or empty message_id identifies
    // nothing, so such rows are not treated as copies.
    if (message_id && !message_id->empty() && !seen.insert(*message_id).second) continue;
    const auto list = mime::attachments_meta_json(TV_TRY(st.get<std::string>(1)));
    // An attachment list that cannot be read costs only its own message, not the card.
    if (!list.ok()) continue;
    const std::int64_t id = TV_TRY(st.get<std::int64_t>(0));
    const std::int64_t date = TV_TRY(st.get<std::int64_t>(2));
    const std::string subject = TV_TRY(st.get<std::string>(3));
    // The file limit is tested here as well, since one message can pass it: with 7 files
    // collected, a message with 3 adds only its first. The stored index is the file's position in
    // that message's list.
    for (std::size_t i = 0; i < list->size() && items.size() < kPersonAttachments; ++i) {
      const auto& a = (*list)[i];
      items.push_back(PersonAttachment{id, static_cast<std::int64_t>(i), a.name, static_cast<std::int64_t>(a.size),
                                       date, subject});
    }
  }
  // The outer loop can stop before the last row, and SQLite keeps such a SELECT open until it is
  // reset.
  st.reset();
  return std::pair(std::move(items), messages);
}

// Finds other addresses that wrote under the same display name. The name is first brought to
// single spaces and lower case, so "  Jan   KOWALSKI " is looked up as "jan kowalski".
Result<std::vector<std::string>> person_other_addresses(store::Connection& conn, std::string_view address,
                                                        std::string_view name) {
  std::string joined;
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = unicode::next_char(name, pos);
    if (unicode::is_white_space(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      // The space is added at the start of each word after the first, so none is left at either
      // end.
      if (words++ > 0) joined += ' ';
      in_word = true;
    }
    unicode::append_utf8(joined, c);
  }
  const std::string normalized = unicode::to_lower(joined);
  // A single word is too common to tell people apart. A name with '@' is likely an address, which
  // is also what person_card_build passes when it found no better name.
  if (words < 2 || normalized.find('@') != std::string::npos) return std::vector<std::string>{};
  return store::query_all<std::string>(
      conn,
      "SELECT addr FROM message_senders WHERE name_key = ?1 AND addr != ?2 AND addr LIKE '%@%' GROUP BY addr "
      "ORDER BY max(date) DESC LIMIT ?3",
      normalized, address, kPersonOtherAddresses);
}

Result<PersonCard> person_card_build(store::Connection& conn, const std::string& address,
                                     const std::optional<std::string>& name_arg) {
  PersonCard card;
  card.email = address;
  card.domain = address.substr(address.find('@') + 1);

  using ContactRow = std::tuple<std::int64_t, std::string, bool, bool, bool, std::string, std::string,
                                std::optional<std::int64_t>, std::optional<std::string>, std::int64_t, std::int64_t,
                                std::optional<std::int64_t>>;
  // Several contacts may share an address in different letter case; the one with the lowest id is
  // used. The LEFT JOIN keeps a contact that has no company, and the newest incoming time is NULL
  // when it has no tickets.
  static const std::string contact_sql =
      "SELECT c.id, c.name, " + std::string(mail::contact_in_directory_sql) +
      ", c.vip, c.ignored, c.role, c.phone, c.company_id, co.name, "
      "(SELECT count(*) FROM tickets t WHERE t.client_id = c.id AND t.status != 'closed'), "
      "(SELECT count(*) FROM tickets t WHERE t.client_id = c.id), "
      "(SELECT max(t.last_incoming_at) FROM tickets t WHERE t.client_id = c.id) "
      "FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE lower(c.email) = ?1 ORDER BY c.id LIMIT 1";
  const auto contact = TV_TRY(store::query_optional<ContactRow>(conn, contact_sql, address));
  std::optional<std::int64_t> contact_last_incoming;
  std::optional<std::int64_t> contact_company;
  std::string contact_name;
  if (contact) {
    std::optional<std::string> company_name;
    // The order must match the SELECT and ContactRow. Neighbours of one type, such as vip and
    // ignored or role and phone, would be swapped without a compile error.
    std::tie(card.contact_id, contact_name, card.in_directory, card.vip, card.ignored, card.role, card.phone,
             contact_company, company_name, card.open_tickets, card.total_tickets, contact_last_incoming) = *contact;
    if (contact_company) {
      card.company_id = contact_company;
      card.company_name = std::move(company_name);
    }
  }

  // The newest message sent from the address under a name that is not blank.
  static const std::string kSeenName =
      "SELECT from_name FROM messages WHERE id IN (SELECT message_id FROM message_addresses WHERE " +
      store::address_rows_match("?1") + ") AND lower(from_addr) = ?1 AND trim(from_name) != '' ORDER BY date DESC LIMIT 1";
  const auto seen = TV_TRY(store::query_optional<std::string>(conn, kSeenName, address));
  // Stays when no candidate below is usable, so the card's name is not empty.
  card.name = address;
  {
    // The register's name first, then what the caller saw, then what the mail said; a name that
    // only repeats the address tells nothing.
    std::vector<std::optional<std::string>> candidates;
    if (contact) candidates.emplace_back(contact_name);
    candidates.push_back(name_arg);
    candidates.push_back(seen);
    for (const auto& c : candidates) {
      if (!c) continue;
      const std::string_view t = unicode::trim(*c);
      if (!t.empty() && !unicode::ascii_iequals(t, address)) {
        card.name = std::string(t);
        break;
      }
    }
  }

  card.free_mail = mail::is_public_mail_domain(card.domain);
  // The company set on the contact wins over the one found by domain. A public mail domain is
  // shared by unrelated people, so it cannot point to a company.
  if (!contact_company && !card.free_mail) {
    if (auto owner = TV_TRY(mail::company_for_address(conn, card.domain))) {
      card.company_id = owner;
      auto name = company_name_by_id(conn, *owner);
      if (name.ok()) {
        card.company_name = std::move(name).value();
      } else if (name.error().db_code() != AppError::kNoRow) {
        return std::move(name).error();
      }
    }
  }

  std::tie(card.note, card.muted) = TV_TRY(contact_note_get(conn, address));

  {
    using Counts = std::tuple<std::int64_t, std::int64_t>;
    // A CASE without ELSE gives NULL, which count skips, so one pass yields both numbers. Sent
    // needs a sender other than the address, so mail it wrote to itself counts only as received. A
    // message with copies in the inbox and the sent folder counts once through its message_id.
    static const std::string counts_sql =
        "SELECT count(DISTINCT CASE WHEN lower(m.from_addr) = ?1 THEN coalesce(m.message_id, m.id) END), "
        "count(DISTINCT CASE WHEN lower(m.from_addr) != ?1 AND (m.outgoing = 1 OR coalesce(f.role, '') = 'sent' OR "
        "lower(m.from_addr) = lower(a.email)) AND " +
        std::string(recipient_list_sql) +
        " LIKE ?2 ESCAPE '\\' THEN coalesce(m.message_id, m.id) END) "
        "FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id "
        "WHERE coalesce(f.role, '') NOT IN ('trash', 'junk', 'drafts')";
    // Both counts need the address as the sender or as one whole token of the recipients, which
    // the address rows name; an address with a comma can span tokens, so it reads every message.
    static const std::string indexed_sql =
        counts_sql + " AND m.id IN (SELECT message_id FROM message_addresses WHERE " + store::address_rows_match("?1") + ")";
    const bool spans = address.find(',') != std::string::npos;
    std::tie(card.received, card.sent) = TV_TRY(store::query_one<Counts>(
        conn, spans ? counts_sql : indexed_sql, address, "%," + escape_like_raw(address) + ",%"));
  }

  card.conversations = TV_TRY(person_conversations(conn, address));
  std::tie(card.attachments, card.attachment_messages) = TV_TRY(person_attachments(conn, address));
  // Must come after card.name is settled, since that name is the search key.
  card.other_addresses = TV_TRY(person_other_addresses(conn, address, card.name));

  std::optional<std::int64_t> conversation_date;
  // The first conversation is taken as the newest, which rests on the order in which the view
  // lists its messages.
  if (!card.conversations.empty()) conversation_date = card.conversations.front().last.date;
  // With both times the later one wins, so 100 from the tickets and 250 from the mail give 250.
  // With one it is used as it is, and with none the field stays empty.
  if (contact_last_incoming && conversation_date) {
    card.last_contact_at = std::max(*contact_last_incoming, *conversation_date);
  } else {
    card.last_contact_at = contact_last_incoming ? contact_last_incoming : conversation_date;
  }
  return card;
}

Json person_card_json(const PersonCard& c) {
  Json o = Json::object();
  o["email"] = c.email;
  o["name"] = c.name;
  o["domain"] = c.domain;
  o["otherAddresses"] = c.other_addresses;
  o["contactId"] = opt_int(c.contact_id);
  o["inDirectory"] = c.in_directory;
  o["vip"] = c.vip;
  o["ignored"] = c.ignored;
  o["muted"] = c.muted;
  o["note"] = c.note;
  o["role"] = c.role;
  o["phone"] = c.phone;
  o["companyId"] = opt_int(c.company_id);
  o["companyName"] = c.company_name ? Json(*c.company_name) : Json(nullptr);
  o["freeMail"] = c.free_mail;
  o["received"] = c.received;
  o["sent"] = c.sent;
  o["openTickets"] = c.open_tickets;
  o["totalTickets"] = c.total_tickets;
  o["lastContactAt"] = opt_int(c.last_contact_at);
  Json conversations = Json::array();
  for (const auto& conv : c.conversations) {
    Json e = Json::object();
    e["last"] = recent_message_json(conv.last);
    e["count"] = conv.count;
    e["accountEmail"] = conv.account_email;
    conversations.push_back(std::move(e));
  }
  o["conversations"] = std::move(conversations);
  Json attachments = Json::array();
  for (const auto& a : c.attachments) {
    Json e = Json::object();
    e["messageId"] = a.message_id;
    e["index"] = a.index;
    e["name"] = a.name;
    e["size"] = a.size;
    e["date"] = a.date;
    e["subject"] = a.subject;
    attachments.push_back(std::move(e));
  }
  o["attachments"] = std::move(attachments);
  o["attachmentMessages"] = c.attachment_messages;
  return o;
}

Result<Json> person_card_get(store::Store& store, std::string email, std::optional<std::string> name) {
  // Declared outside the block so that it outlives the lock. The card holds its own copies of what
  // was read, so the JSON is made after the lock is released.
  PersonCard card;
  {
    auto g = TV_TRY(store::store_lock(store));
    const std::string address = TV_TRY(person_email_normalize(email));
    card = TV_TRY(person_card_build(g.conn(), address, name));
  }
  return person_card_json(card);
}

}  // namespace torvelle::clients
