// The person card: everything the front end shows about one e-mail address (its contact row and
// company, the user's note and mute mark, how much mail went each way, the latest conversations
// and files), and the user's own marks on an address: a private note and a mute mark, which live
// in contact_notes and need no contact, and the VIP mark, which lives on the contact row.
// contact_notes keeps one invariant: a row exists only while its note is not empty or its mute
// mark is set; an address without a row reads as an empty note and no mute mark.
// Store functions work on the caller's connection under its Store lock; the commands take the
// lock themselves and announce "mail-changed" (person_vip_set only) after releasing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/company_view/company_stats.h"
#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::clients {

inline constexpr std::size_t kPersonConversations = 8;
inline constexpr std::size_t kPersonAttachments = 8;
inline constexpr std::int64_t kPersonOtherAddresses = 4;
inline constexpr std::size_t kContactNoteChars = 4000;

struct PersonConversation {
  RecentMessage last;
  std::int64_t count = 0;
  std::string account_email;
};

struct PersonAttachment {
  std::int64_t message_id = 0;
  std::int64_t index = 0;
  std::string name;
  std::int64_t size = 0;
  std::int64_t date = 0;
  std::string subject;
};

struct PersonCard {
  std::string email;
  std::string name;
  std::string domain;
  std::vector<std::string> other_addresses;
  std::optional<std::int64_t> contact_id;
  bool in_directory = false;
  bool vip = false;
  bool ignored = false;
  bool muted = false;
  std::string note;
  std::string role;
  std::string phone;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> company_name;
  bool free_mail = false;
  std::int64_t received = 0;
  std::int64_t sent = 0;
  std::int64_t open_tickets = 0;
  std::int64_t total_tickets = 0;
  std::optional<std::int64_t> last_contact_at;
  std::vector<PersonConversation> conversations;
  std::vector<PersonAttachment> attachments;
  std::int64_t attachment_messages = 0;
};

// The lower-case address without angle brackets, or "“{text}” is not an e-mail address" quoting
// the argument as given.
Result<std::string> person_email_normalize(std::string_view text);
// (note, muted) of the address's row, or ("", false) without one.
Result<std::pair<std::string, bool>> contact_note_get(store::Connection& conn, std::string_view address);
// Writes or deletes the row so that the invariant holds; an absent argument keeps the stored value.
Status contact_note_store(store::Connection& conn, std::string_view address, std::optional<std::string_view> note,
                          std::optional<bool> muted);

Result<std::vector<PersonConversation>> person_conversations(store::Connection& conn, std::string_view address);
Result<std::pair<std::vector<PersonAttachment>, std::int64_t>> person_attachments(store::Connection& conn,
                                                                                   std::string_view address);
Result<std::vector<std::string>> person_other_addresses(store::Connection& conn, std::string_view address,
                                                        std::string_view name);
// The card of a normalized address; `name` is the display name the caller saw, if any.
Result<PersonCard> person_card_build(store::Connection& conn, const std::string& address,
                                     const std::optional<std::string>& name);
// Keys in field order, every key present.
Json person_card_json(const PersonCard& card);

// Front-end commands.
Result<Json> person_card_get(store::Store& store, std::string email, std::optional<std::string> name);
Status person_note_set(store::Store& store, std::string email, std::string note);
Status person_mute_set(store::Store& store, std::string email, bool muted);
Status person_vip_set(App& app, store::Store& store, std::string email, std::string name, bool vip);

}  // namespace torvelle::clients
