// Read aids the schema scripts lack, made when a profile database is opened: indexes and the
// folder counters the lists a window refreshes on every change read from, and the partial
// indexes of the AI worker's picks, which run before every item, and of the tray's recount. They
// only speed up reads and keep themselves current through triggers inside the database, so a database keeps
// working with the version it came from, which never reads them (its own statements still give
// the same answers). Made once, in one transaction; later opens find them and do nothing.
//
// folder_counts: one row per folder that has had messages, with what the folder list shows:
// total, unread (seen = 0), flagged (flagged = 1), flagged_unread, size (of the rows with a
// server UID) and known (rows with uid > 0). Its triggers follow every insert, delete and change
// of the counted columns of messages, so the row always equals the aggregate over the folder's
// messages.
//
// message_addresses and message_senders: who each message is from and to, in the forms the
// person card and the correspondence lookups compare, so those read an index instead of every
// message row. Each lookup still applies its own condition to the rows found, so the tables only
// need to name every message that could match.
//
// sender_first_seen: one row per sender address (from_addr holding an "@") with the text after its
// last "@" in ASCII lower case and the earliest date of its messages; its triggers follow every
// insert, delete and change of from_addr or date, so the row always equals that aggregate.
//
// address_index: a contentless trigram index of the sender's address and name and of the To and
// Cc lists, kept by triggers, for the search's substring matching of the addresses.
//
// subject_index: a contentless trigram index of the subjects, kept by triggers that nothing holds,
// for the agents' message search, which matches its text as written anywhere in a subject.
//
// fts_held: while it has a row, the insert triggers of mail_index, address_index and
// attachment_index do nothing, and while it has the row 2 those of message_addresses and
// message_senders, sender_first_seen and attachment_gallery do nothing too; the sync's store step
// puts both there for its inserts and writes their rows itself. It is empty outside that step's
// transaction, so every other writer, and an older version (whose step puts only the row 1
// there), is indexed by the triggers.
//
// The full-text tables get their merge setting here too (store/fts.h): their segments are merged
// by the index task instead of at every commit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {

class Connection;

Status derived_schema_ensure(Connection& conn);

// The condition that finds the message_addresses rows of one address, given as an SQL expression
// (a parameter such as "?1", or a column): its domain, made as the rows make it, and the address,
// so the lookup reads the table's key.
std::string address_rows_match(std::string_view addr);

// A new message's rows of message_addresses and message_senders as the insert trigger makes them,
// made in the program: (addr, dom) of the sender and of every token of the To and Cc lists, no
// repeats, and the sender's name key and address.
struct AddressRows {
  std::vector<std::pair<std::string, std::string>> addresses;
  std::string name_key;
  std::string addr;
  // For sender_first_seen: the text after the last "@" of the sender's address, ASCII lower case;
  // none for an address without one.
  std::optional<std::string> first_seen_domain;
};
// None when a field is not valid UTF-8 or holds a NUL: SQLite's text functions read such text in
// ways of their own, so those rows are left to the trigger's own statements.
std::optional<AddressRows> address_rows_of(std::string_view from_name, std::string_view from_addr,
                                           std::string_view to_addrs, std::string_view cc_addrs);

// A new message of a writer that held the triggers back: its id, its date and from_addr columns
// and its rows from address_rows_of (null: SQLite makes them from the stored row).
struct HeldMessage {
  std::int64_t id = 0;
  std::int64_t date = 0;
  std::string_view from_addr;
  const AddressRows* rows = nullptr;
};
// The rows the held insert triggers write (message_addresses, message_senders, sender_first_seen,
// attachment_gallery) for these messages, in id order and the only rows from the first id to
// the last, as the triggers write them; for a writer that held them back with the row 2 in
// fts_held.
Status held_rows_write(Connection& conn, std::span<const HeldMessage> messages);

}  // namespace torvelle::store
