// Tickets in the form state sync carries them (the field map), the capture of the changes the
// ticket rules make after a mail sync, and the Message-IDs by which other computers recognise a
// ticket. On a connection the caller holds under the Store lock; no transaction is opened here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

inline constexpr std::size_t kSummaryMaxChars = 2000;
inline constexpr std::size_t kTicketRefsMax = 50;

// Ascending by ticket id: every ticket of the account, or the one given.
Result<std::vector<std::pair<std::int64_t, FieldMap>>> collect_ticket_fields(store::Connection& conn,
                                                                            std::int64_t account_id,
                                                                            std::optional<std::int64_t> ticket_id);
// The same tickets handed to `visit` one at a time as they are read, for passes over every ticket
// that need not hold all their maps at once. `visit` may write the record store (not the tickets,
// clients or companies the read goes over); its error ends the read.
Status collect_ticket_fields_each(store::Connection& conn, std::int64_t account_id,
                                  std::optional<std::int64_t> ticket_id,
                                  const std::function<Status(std::int64_t, FieldMap&)>& visit);

// collect_ticket_fields_each over the tickets of a range (all of them without one).
Status collect_ticket_fields_in(store::Connection& conn, std::int64_t account_id, std::optional<IdRange> range,
                                const std::function<Status(std::int64_t, FieldMap&)>& visit);

// What keying a ticket reads, for every ticket of the account in a range at once, ascending by
// id: what ticket_key_candidate (before its check of the key), ticket_last_activity_ms,
// ticket_refs_collect and capture_ticket_folders read for one ticket.
struct TicketKeying {
  std::int64_t id = 0;
  std::optional<std::string> candidate;
  std::int64_t activity_ms = 0;
  std::vector<std::string> refs;
  std::vector<std::string> folders;
};
Result<std::vector<TicketKeying>> ticket_keying_in(store::Connection& conn, std::int64_t account_id,
                                                   IdRange range);

struct SyncConnectors {
  std::map<std::string, std::int64_t> by_identity;
  std::map<std::int64_t, std::string> identity_of;
};
// Connectors that have an identity; of two with one identity the lower id wins.
Result<SyncConnectors> sync_connectors_load(store::Connection& conn);

// The last synced "ext" object per local id of a range (every one without a range).
Result<std::map<std::int64_t, Json>> sync_links_in(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view kind, std::optional<IdRange> range);
// The last synced "ext" object per local id (rows whose value is no object are left out).
Result<std::map<std::int64_t, Json>> sync_ticket_links_get(store::Connection& conn, std::int64_t account_id,
                                                           std::string_view kind,
                                                           std::optional<std::int64_t> local_id);

// Stamps the fields the ticket rules set with the date of the message that caused them (base_ms)
// and queues them. Tickets that are not synced are passed over without an error.
Status capture_ticket_changes(store::Connection& conn, std::int64_t account_id, std::int64_t ticket_id,
                              std::int64_t base_ms);

// Up to 20 Message-IDs of the ticket: its ten oldest, then the ten newest, newest first.
Result<std::vector<std::string>> ticket_refs_collect(store::Connection& conn, std::int64_t ticket_id);
Result<std::vector<std::string>> ticket_refs_get(store::Connection& conn, std::int64_t account_id,
                                                 std::string_view key);
// New references first, then the kept ones, at most 50, leaving out the key and unusable ones.
std::vector<std::string> ticket_refs_kept(std::string_view key, const std::vector<std::string>& new_refs,
                                          const std::vector<std::string>& old);
// A list of references as stored.
std::string ticket_refs_text(const std::vector<std::string>& refs);
// A reference other computers can look a ticket up by (and that gets a lookup row).
bool ticket_ref_usable(std::string_view ref);
// ticket_refs_kept stored under the key; every usable new one (and the key) also gets its lookup
// row. Gives the kept list.
Result<std::vector<std::string>> ticket_refs_merge(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view key, const std::vector<std::string>& new_refs);

}  // namespace torvelle::statesync
