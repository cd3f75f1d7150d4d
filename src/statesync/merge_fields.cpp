#include "statesync/merge_fields.h"

#include <algorithm>
#include <unordered_set>

#include "statesync/keys.h"
#include "statesync/ticket_capture.h"

namespace torvelle::statesync {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
// How far past this computer's clock an incoming stamp may lie. A stamp further ahead was not set
// by a clock that is merely wrong by some days (those still sync); it would win its field until
// the format's last time stamp and then stop every later edit from outranking it, so its field is
// refused.
constexpr std::int64_t kAheadMaxMs = 30 * kDayMs;

bool category_on(const SyncContext& ctx, std::string_view kind) {
  switch (sync_kind_category(kind)) {
    case kCatRules:
      return ctx.sync_rules;
    case kCatKnowledge:
      return ctx.sync_knowledge;
    default:
      return ctx.sync_tickets;
  }
}

Status merge_record(SyncContext& ctx, const SyncRecord& record, std::vector<std::string>& refs_keys,
                    std::unordered_set<std::string>& listed) {
  if (!category_on(ctx, record.kind)) return {};
  auto& conn = *ctx.conn;
  const std::int64_t account = sync_kind_account(record.kind, ctx.account_id);
  std::string key = record.key;
  if (auto entity = TV_TRY(sync_entity_get(conn, account, record.kind, record.key))) {
    key = entity->key;
  } else {
    TV_TRY(store::execute(conn, "INSERT INTO sync_entities (account_id, kind, key) VALUES (?1, ?2, ?3)", account,
                          record.kind, record.key));
  }
  if (record.kind == "t") {
    std::vector<std::string> refs = record.refs;
    if (key != record.key) refs.push_back(record.key);
    TV_TRY(ticket_refs_merge(conn, account, key, refs));
    if (listed.insert(key).second) refs_keys.push_back(key);
  }
  const auto stored_fields = TV_TRY(sync_fields_of_key(conn, account, record.kind, key));
  for (const auto& [name, field] : record.fields) {
    if (record.kind == "c" && name == "vip" && ctx.no_vip_accounts.contains(ctx.account_id)) continue;
    if (field.ts > ms_add(ctx.now_ms, kAheadMaxMs)) continue;
    ctx.clock = std::max(ctx.clock, std::min(field.ts, ms_add(ctx.now_ms, kDayMs)));
    // A record redirected through its alias may report its own absorption into the survivor.
    if (name == "merged" && TV_TRY(sync_merged_names_self(conn, account, record.kind, key, field.v))) continue;
    if (!sync_field_wins(field.d, field.ts, field.v, stored_field(stored_fields, name))) continue;
    TV_TRY(sync_field_put(conn, account, record.kind, key, name, field.v, field.d, field.ts, std::nullopt));
    TV_TRY(sync_outbox_add(ctx, record.kind, key, name, field.ts, true));
  }
  return {};
}

}  // namespace

Status sync_folder_state_save(store::Connection& conn, const FolderSyncState& state) {
  TV_TRY(store::execute(conn,
                        "UPDATE sync_accounts SET folder_path = ?2, uidvalidity = ?3, last_uid = ?4, bad_uids = ?5, "
                        "uid_kinds = ?6 WHERE account_id = ?1",
                        state.account_id, state.folder_path, static_cast<std::int64_t>(state.uidvalidity),
                        static_cast<std::int64_t>(state.last_uid), state.bad_uids, state.uid_kinds));
  return {};
}

Status merge_incoming_records(SyncContext& ctx, const std::vector<SyncEntry>& entries,
                              std::vector<std::string>& refs_keys) {
  std::unordered_set<std::string> listed(refs_keys.begin(), refs_keys.end());
  for (const auto& entry : entries) {
    for (const auto& record : entry.records) TV_TRY(merge_record(ctx, record, refs_keys, listed));
  }
  return {};
}

}  // namespace torvelle::statesync
