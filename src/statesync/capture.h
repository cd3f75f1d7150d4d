// The local side of a merge: the fields of a local object that changed here since the record
// store last knew them are recorded as this computer's changes, and the pieces particular to
// ticket records (the key proposed for a ticket without one, the age of its local values, and the
// folders its thread lives in). Inside the merge's transaction, under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

inline constexpr std::int64_t kTicketFoldersMax = 20;

// Records every field whose local value differs from what was last applied or recorded here;
// values from other computers not applied yet are left alone.
Status capture_object_fields(SyncContext& ctx, std::string_view kind, std::string_view key, const FieldMap& fields);
// The Message-ID of the ticket's earliest own message (merged-in messages only when it has none),
// when it is usable as a key.
Result<std::optional<std::string>> ticket_key_candidate(store::Connection& conn, std::int64_t ticket_id);
// When a person, the AI or an agent last acted on the ticket, else its creation, in milliseconds.
Result<std::int64_t> ticket_last_activity_ms(store::Connection& conn, std::int64_t ticket_id);
// The folders of the ticket's thread, recorded while no other computer reported them.
Status capture_ticket_folders(SyncContext& ctx, std::string_view key, std::int64_t ticket_id);

// Every key of the kind still bound to a local id not among `present` gets its kind's tombstone
// ("del", and for contacts and companies "merged" naming what absorbed them; "merged" alone for a
// ticket merged into another; "del" for a note only while its ticket is still here) and is
// unbound.
Status capture_vanished_objects(SyncContext& ctx, std::string_view kind, const std::set<std::int64_t>& present);
// The same with `present` in ascending order.
Status capture_vanished_among(SyncContext& ctx, std::string_view kind, std::span<const std::int64_t> present);
// One key whose object is gone: its tombstone, then unbound from the local id.
Status capture_vanished_key(SyncContext& ctx, std::string_view kind, std::string_view key, std::int64_t local_id);
// The ticket that absorbed the given one in a ticket merge.
Result<std::optional<std::int64_t>> ticket_alias_target(store::Connection& conn, std::int64_t ticket_id);

}  // namespace torvelle::statesync
