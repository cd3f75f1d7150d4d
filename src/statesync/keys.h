// Which local object a record key stands for: binding an object to a key (folding a second key of
// the same object into the first as its alias), the field winner rule that decides between a
// stored value and another one, the keys still waiting for a local object, and the small helpers
// the per-kind steps share. On the connection of a caller that holds the Store lock and the
// merge's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "mail/mail_rules.h"
#include "statesync/records.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

// True when the value stamped (dev, ts) replaces the stored row: the greater time stamp, then the
// greater device id (bytes), then the greater compact text of the value; a full tie keeps the
// stored value, so a value already stored is never written again.
bool sync_field_wins(std::string_view dev, std::int64_t ts, const Json& value, const std::optional<SyncFieldRow>& stored);
bool sync_field_wins(std::string_view dev, std::int64_t ts, const Json& value, const SyncFieldRow* stored);

// Binds the local object to `key` (or to the key it already has, the offered one becoming an
// alias of it) and reconciles its current values with what is stored under the key, stamped
// `base_ms`. Gives the key the object is bound to, or none when the key belongs to another local
// object (or its aliases lead round in a circle).
Result<std::optional<std::string>> sync_entity_bind(SyncContext& ctx, std::string_view kind, std::string_view key,
                                                    std::int64_t local_id, const FieldMap& fields,
                                                    std::int64_t base_ms);
// What sync_entity_bind writes for a key that no row of the record store names yet, apart from
// the key row: the object's values that every reader takes and that are not the defaults, stamped
// `base_ms`, with their queue rows.
void sync_new_key_rows(const SyncContext& ctx, SyncRowBatch& batch, std::string_view kind, std::string_view key,
                       const FieldMap& fields, std::int64_t base_ms);
// True when a key row or a field row of the kind has one of the keys (valid UTF-8 each).
Result<bool> sync_keys_named(store::Connection& conn, std::int64_t account, std::string_view kind,
                             const std::vector<std::string_view>& keys);
// True when `value`, a `merged` field arriving for `surviving` (its own, or one of an alias that
// leads there), names `surviving` itself or a key that is an alias of it: the absorption it
// reports is what the alias already says, and stored under the survivor it would read as the
// object merged into itself.
Result<bool> sync_merged_names_self(store::Connection& conn, std::int64_t account, std::string_view kind,
                                    std::string_view surviving, const Json& value);
// Merges key `alias` into `surviving`: its fields move over by the winner rule, its queue goes
// and it lives on as an alias of the surviving key.
Status sync_entity_alias(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                         std::string_view alias, std::string_view surviving, std::int64_t local_id);
// Keys waiting for a local object (not aliases), in byte order.
Result<std::vector<std::string>> sync_entities_unbound(store::Connection& conn, std::int64_t account_id,
                                                       std::string_view kind);

// A version-4 UUID in lower case, 8-4-4-4-12.
std::string new_record_key();
// The synced shortcut of a template key as text ("" when it is none).
Result<std::string> template_shortcut_text(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                           std::string_view key);
// The move path first, then the source paths, as they are.
std::vector<std::string> rule_missing_paths(const mail::RuleMissing& missing);
// Each path decoded from IMAP modified UTF-7; order and length kept.
std::vector<std::string> decode_folder_paths(std::vector<std::string> paths);

}  // namespace torvelle::statesync
