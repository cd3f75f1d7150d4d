#include "statesync/merge_fields.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>

#include "lib/json.h"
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

// The prior values kept for the apply, gathered over many records and written by one statement:
// only the apply of this same merge reads them (and never before every record is merged), and
// they live in a table of this connection alone that no chunk's commit needs to carry.
class PriorRows {
 public:
  void add(std::int64_t account, std::string_view kind, std::string_view key, std::string_view field,
           std::string prior) {
    rows_.push_back(Json::array({account, kind, key, field, std::move(prior)}));
  }
  Status flush_if_full(store::Connection& conn) { return rows_.size() >= kRows ? flush(conn) : Status{}; }
  Status flush(store::Connection& conn) {
    if (rows_.empty()) return {};
    // In their order, so that the first prior of a field stays, as when each went in alone.
    TV_TRY(store::execute(conn,
                          "INSERT INTO temp.sync_merge_prior (account_id, kind, key, field, prior) SELECT "
                          "json_extract(j.value, '$[0]'), json_extract(j.value, '$[1]'), json_extract(j.value, '$[2]'), "
                          "json_extract(j.value, '$[3]'), json_extract(j.value, '$[4]') FROM json_each(?1) AS j WHERE "
                          "true ON CONFLICT DO NOTHING",
                          json_compact(rows_)));
    rows_ = Json::array();
    return {};
  }

 private:
  static constexpr std::size_t kRows = 2000;
  Json rows_ = Json::array();
};

Status merge_record(SyncContext& ctx, const SyncRecord& record, std::vector<std::string>& refs_keys,
                    std::unordered_set<std::string>& listed, PriorRows& priors) {
  if (!category_on(ctx, record.kind)) return {};
  auto& conn = *ctx.conn;
  const std::int64_t account = sync_kind_account(record.kind, ctx.account_id);
  std::string key = record.key;
  bool bound = false;
  if (auto entity = TV_TRY(sync_entity_get(conn, account, record.kind, record.key))) {
    key = entity->key;
    bound = entity->local_id.has_value();
  } else {
    TV_TRY(store::execute(conn, "INSERT INTO sync_entities (account_id, kind, key, waiting_since) VALUES (?1, ?2, ?3, ?4)",
                          account, record.kind, record.key, ctx.now_ms));
  }
  if (record.kind == "t") {
    std::vector<std::string> refs = record.refs;
    if (key != record.key) refs.push_back(record.key);
    TV_TRY(ticket_refs_merge(conn, account, key, refs));
    if (listed.insert(key).second) refs_keys.push_back(key);
  }
  const auto stored_fields = TV_TRY(sync_fields_of_key(conn, account, record.kind, key));
  // The record's winners are written after the loop, all of them in one statement: a statement
  // per field was most of the merge of a large snapshot. Nothing in the loop reads the fields of
  // this key back.
  Json winners = Json::array();
  for (const auto& [name, field] : record.fields) {
    if (record.kind == "c" && name == "vip" && ctx.no_vip_accounts.contains(ctx.account_id)) continue;
    if (field.ts > ms_add(ctx.now_ms, kAheadMaxMs)) continue;
    ctx.clock = std::max(ctx.clock, std::min(field.ts, ms_add(ctx.now_ms, kDayMs)));
    // A record redirected through its alias may report its own absorption into the survivor.
    if (name == "merged" && TV_TRY(sync_merged_names_self(conn, account, record.kind, key, field.v))) continue;
    const SyncFieldRow* stored = stored_field(stored_fields, name);
    if (!sync_field_wins(field.d, field.ts, field.v, stored)) continue;
    if (ctx.chunks && bound) {
      // What the local object held when it was last compared: the apply, chunks later, tells by
      // it whether the window changed the field since (see keep_local_edits).
      std::optional<Json> prior;
      if (!stored) {
        prior = sync_field_default(record.kind, name);
      } else if (stored->last) {
        prior = stored->last;
      }
      if (prior) priors.add(account, record.kind, key, name, sync_json_text(*prior));
    }
    winners.push_back(Json::array({name, sync_json_text(field.v), field.ts, field.d}));
    TV_TRY(sync_outbox_add(ctx, record.kind, key, name, field.ts, true));
  }
  if (!winners.empty()) {
    TV_TRY(store::execute(conn,
                          "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) SELECT ?1, ?2, "
                          "?3, json_extract(j.value, '$[0]'), json_extract(j.value, '$[1]'), json_extract(j.value, "
                          "'$[2]'), json_extract(j.value, '$[3]'), NULL FROM json_each(?4) AS j WHERE true ON CONFLICT "
                          "(account_id, kind, key, field) DO UPDATE SET value = excluded.value, ts = excluded.ts, dev = "
                          "excluded.dev, last = excluded.last",
                          account, record.kind, key, json_compact(winners)));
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
  if (ctx.chunks) {
    TV_TRY(ctx.conn->exec(
        "CREATE TEMP TABLE IF NOT EXISTS sync_merge_prior (account_id INTEGER NOT NULL, kind TEXT NOT NULL, key TEXT "
        "NOT NULL, field TEXT NOT NULL, prior TEXT NOT NULL, PRIMARY KEY (account_id, kind, key, field)) WITHOUT ROWID"));
    TV_TRY(ctx.conn->exec("DELETE FROM temp.sync_merge_prior"));
  }
  PriorRows priors;
  for (const auto& entry : entries) {
    for (const auto& record : entry.records) {
      TV_TRY(merge_record(ctx, record, refs_keys, listed, priors));
      TV_TRY(priors.flush_if_full(*ctx.conn));
      TV_TRY(sync_chunk_point(ctx));
    }
  }
  return priors.flush(*ctx.conn);
}

Result<std::vector<WaitingDropped>> bound_waiting_records(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  std::vector<WaitingDropped> gone;
  using KindRow = std::tuple<std::int64_t, std::string>;
  const auto kinds = TV_TRY(store::query_all<KindRow>(
      conn,
      "SELECT DISTINCT account_id, kind FROM sync_entities WHERE account_id IN (?1, 0) AND local_id IS NULL AND "
      "alias_of IS NULL ORDER BY account_id, kind",
      ctx.account_id));
  if (kinds.empty()) return gone;
  TV_TRY(conn.exec("CREATE TEMP TABLE IF NOT EXISTS sync_waiting_gone (key TEXT PRIMARY KEY) WITHOUT ROWID"));
  const std::int64_t oldest = ms_add(ctx.now_ms, -kWaitingMaxMs);
  for (const auto& [account, kind] : kinds) {
    // A profile-wide kind is bounded in the runs of the accounts that carry it.
    if (account == 0 && !sync_kind_profile_wide(kind)) continue;
    TV_TRY(conn.exec("DELETE FROM temp.sync_waiting_gone"));
    // A key that came before its arrival was kept waits from now on.
    TV_TRY(store::execute(conn,
                          "UPDATE sync_entities SET waiting_since = ?3 WHERE account_id = ?1 AND kind = ?2 AND "
                          "local_id IS NULL AND alias_of IS NULL AND waiting_since IS NULL",
                          account, kind, ctx.now_ms));
    TV_TRY(store::execute(
        conn,
        "WITH waiting AS (SELECT e.key AS key, e.waiting_since AS since, max(f.ts) AS newest FROM sync_entities e LEFT "
        "JOIN sync_fields f ON f.account_id = e.account_id AND f.kind = e.kind AND f.key = e.key WHERE e.account_id = "
        "?1 AND e.kind = ?2 AND e.local_id IS NULL AND e.alias_of IS NULL GROUP BY e.key HAVING coalesce(max(f.dev = "
        "?3), 0) = 0), ranked AS (SELECT key, since, row_number() OVER (ORDER BY since DESC, newest DESC, key DESC) "
        "AS n FROM waiting) INSERT INTO temp.sync_waiting_gone (key) SELECT key FROM ranked WHERE since < ?4 OR n > ?5",
        account, kind, ctx.device, oldest, kWaitingPerKind));
    WaitingDropped dropped{kind, conn.changes(), 0};
    if (dropped.keys == 0) continue;
    if (kind == "t") {
      // As the diagnostics count a ticket waiting for its mail: one with a field, not merged away.
      dropped.counted_waiting = TV_TRY(store::query_one<std::int64_t>(
          conn,
          "SELECT count(*) FROM temp.sync_waiting_gone g WHERE EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id "
          "= ?1 AND f.kind = 't' AND f.key = g.key) AND NOT EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = "
          "?1 AND f.kind = 't' AND f.key = g.key AND f.field = 'merged' AND f.value != 'null')",
          account));
    }
    TV_TRY(store::execute(conn,
                          "DELETE FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key IN (SELECT key FROM "
                          "temp.sync_waiting_gone)",
                          account, kind));
    TV_TRY(store::execute(conn,
                          "DELETE FROM sync_outbox WHERE (?1 = 0 OR account_id = ?1) AND kind = ?2 AND key IN (SELECT "
                          "key FROM temp.sync_waiting_gone)",
                          account, kind));
    if (kind == "t") {
      TV_TRY(store::execute(
          conn, "DELETE FROM sync_refs WHERE account_id = ?1 AND key IN (SELECT key FROM temp.sync_waiting_gone)",
          account));
    }
    TV_TRY(store::execute(conn,
                          "DELETE FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND key IN (SELECT key FROM "
                          "temp.sync_waiting_gone)",
                          account, kind));
    gone.push_back(std::move(dropped));
  }
  TV_TRY(conn.exec("DELETE FROM temp.sync_waiting_gone"));
  return gone;
}

}  // namespace torvelle::statesync
