#include "statesync/merge_fields.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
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

// A group of records a chunk's time holds several of: its reads and writes are a few statements
// each, and what it gathered is written before the chunk can end.
constexpr std::size_t kGroupRecords = 256;

// What the records of a group (a run of records merged together) need of the record store, read
// a few statements for the whole group, and what they write, gathered and written a few statements
// for the whole group: a read and a write per record and field were most of the merge of a large
// snapshot. Each record sees the rows as the records before it left them (the same key may come
// twice, in two entries or as a key and its alias), so the group keeps its reads up to date with
// what it has gathered. Its reads are good only inside the chunk that made them: read() again
// after a chunk ends, and write() before one ends.
class RecordGroup {
 public:
  RecordGroup(SyncContext& ctx, std::vector<std::string>& refs_keys)
      : ctx_(ctx), refs_keys_(refs_keys), listed_(refs_keys.begin(), refs_keys.end()) {}

  Status read(const std::vector<const SyncRecord*>& records, std::size_t from, std::size_t to);
  Status merge(const SyncRecord& record);
  Status write() {
    for (const auto& name : refs_changed_) {
      batch_.ticket_refs(std::get<0>(name), std::get<2>(name), keys_.at(name)->refs);
    }
    refs_changed_.clear();
    return batch_.write(*ctx_.conn);
  }

 private:
  // A key row as the group knows it.
  struct KeyRow {
    std::optional<std::int64_t> local_id;
    std::optional<std::string> alias_of;
    std::string refs;
  };
  using Name = std::tuple<std::int64_t, std::string, std::string>;  // account, kind, key
  // Every key the group's records name and the keys their aliases lead to, without a row: none.
  std::map<Name, std::optional<KeyRow>> keys_;
  // A stored field as its texts: most are never read as values (see incoming_wins).
  struct FieldRow {
    std::string value;
    std::int64_t ts = 0;
    std::string dev;
    std::optional<std::string> last;
  };
  using Fields = std::map<std::string, FieldRow, std::less<>>;
  // The stored fields of every key the group's records are merged into.
  std::map<Name, Fields> fields_;
  static bool incoming_wins(const WireField& field, const FieldRow* stored);
  static std::optional<std::string> winner_last(std::string_view kind, std::string_view name, const FieldRow* stored,
                                                bool bound);
  // The ticket keys whose references the group changed.
  std::set<Name> refs_changed_;

  Status read_keys(std::int64_t account, const std::string& kind, const std::vector<std::string>& keys);
  Status read_fields(std::int64_t account, const std::string& kind, const std::vector<std::string>& keys);
  void merge_refs(std::int64_t account, const std::string& key, const SyncRecord& record);

  SyncContext& ctx_;
  std::vector<std::string>& refs_keys_;
  std::unordered_set<std::string> listed_;
  SyncRowBatch batch_;
};

// Keys go to a read this many at a time, bound one each, the unused ones NULL: keys are bytes as
// they came, which a JSON list of them would have to repair first.
constexpr std::size_t kReadKeys = 64;

std::string keys_read_sql(std::string_view head) {
  std::string sql(head);
  sql += " IN (";
  for (std::size_t i = 0; i < kReadKeys; ++i) sql += (i ? ",?" : "?") + std::to_string(i + 3);
  return sql + ")";
}

// Runs `sql` (its ?1 the account, ?2 the kind, then kReadKeys keys) for every piece of `keys`.
template <class Row>
Status read_keys_in_pieces(store::Connection& conn, const std::string& sql, std::int64_t account,
                           const std::string& kind, const std::vector<std::string>& keys, Row row) {
  for (std::size_t at = 0; at < keys.size(); at += kReadKeys) {
    auto st = TV_TRY(conn.prepare_cached(sql));
    st.bind_all(account, kind);
    for (std::size_t i = 0; i < kReadKeys && at + i < keys.size(); ++i) st.bind(static_cast<int>(i) + 3, keys[at + i]);
    while (TV_TRY(st.step())) row(st);
  }
  return {};
}

Status RecordGroup::read_keys(std::int64_t account, const std::string& kind, const std::vector<std::string>& keys) {
  // A key row and the row its alias leads to, as sync_entity_get follows it.
  static const std::string sql = keys_read_sql(
      "SELECT e.key, e.local_id, e.alias_of, e.refs, t.key, t.local_id, t.alias_of, t.refs FROM sync_entities e LEFT "
      "JOIN sync_entities t ON t.account_id = e.account_id AND t.kind = e.kind AND t.key = e.alias_of WHERE "
      "e.account_id = ?1 AND e.kind = ?2 AND e.key");
  for (const auto& key : keys) keys_.emplace(Name{account, kind, key}, std::nullopt);
  auto row_at = [](const store::Statement& st, int first) {
    KeyRow row;
    if (!st.column_is_null(first)) row.local_id = st.column_int64(first);
    if (!st.column_is_null(first + 1)) row.alias_of = std::string(st.column_text(first + 1));
    row.refs = std::string(st.column_text(first + 2));
    return row;
  };
  return read_keys_in_pieces(*ctx_.conn, sql, account, kind, keys, [&](const store::Statement& st) {
    keys_[Name{account, kind, std::string(st.column_text(0))}] = row_at(st, 1);
    if (st.column_is_null(2)) return;
    // The row the alias leads to, or none; a key the group reads itself is the same row.
    auto [it, added] = keys_.emplace(Name{account, kind, std::string(st.column_text(2))}, std::nullopt);
    if (added && !st.column_is_null(4)) it->second = row_at(st, 5);
  });
}

Status RecordGroup::read_fields(std::int64_t account, const std::string& kind, const std::vector<std::string>& keys) {
  static const std::string sql = keys_read_sql(
      "SELECT key, field, value, ts, dev, last FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key");
  for (const auto& key : keys) fields_.emplace(Name{account, kind, key}, Fields{});
  // A key's rows come one after another.
  const std::string* last_key = nullptr;
  Fields* of_key = nullptr;
  return read_keys_in_pieces(*ctx_.conn, sql, account, kind, keys, [&](const store::Statement& st) {
    if (!last_key || *last_key != st.column_text(0)) {
      auto it = fields_.find(Name{account, kind, std::string(st.column_text(0))});
      last_key = &std::get<2>(it->first);
      of_key = &it->second;
    }
    FieldRow row;
    row.value = std::string(st.column_text(2));
    row.ts = st.column_int64(3);
    row.dev = std::string(st.column_text(4));
    if (!st.column_is_null(5)) row.last = std::string(st.column_text(5));
    of_key->emplace(std::string(st.column_text(1)), std::move(row));
  });
}

Status RecordGroup::read(const std::vector<const SyncRecord*>& records, std::size_t from, std::size_t to) {
  keys_.clear();
  fields_.clear();
  // The keys named, by account and kind, each once.
  std::map<std::pair<std::int64_t, std::string>, std::vector<std::string>> named;
  for (std::size_t i = from; i < to; ++i) {
    const SyncRecord& r = *records[i];
    if (!category_on(ctx_, r.kind)) continue;
    named[{sync_kind_account(r.kind, ctx_.account_id), r.kind}].push_back(r.key);
  }
  for (auto& [at, keys] : named) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    TV_TRY(read_keys(at.first, at.second, keys));
  }
  // Then the fields of the keys they are merged into: their own, or those their aliases lead to.
  for (auto& [at, keys] : named) {
    for (auto& key : keys) {
      const auto& row = keys_.at(Name{at.first, at.second, key});
      if (row && row->alias_of) key = *row->alias_of;
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    TV_TRY(read_fields(at.first, at.second, keys));
  }
  return {};
}

// sync_field_wins: the rule looks at the stored value only where both stamps tie, and only there
// is it read.
bool RecordGroup::incoming_wins(const WireField& field, const FieldRow* stored) {
  if (!stored) return sync_field_wins(field.d, field.ts, field.v, nullptr);
  SyncFieldRow row;
  row.ts = stored->ts;
  row.dev = stored->dev;
  if (field.ts == stored->ts && field.d == stored->dev) row.value = sync_json_read(stored->value);
  return sync_field_wins(field.d, field.ts, field.v, &row);
}

// A winner is stored with what the local object held when its field was last compared (its
// last), not applied yet. Kept in the row, that value outlives the merge: a merge cut between its
// chunks (a kill, a locked profile) leaves the winners unapplied, and the capture that starts the
// next merge tells by it an edit made since, which then outranks the incoming value as it does
// when made before the merge or after its apply. A bound object's field with no row holds its
// default, or the capture would have recorded it. The links of "ext" are read back from the
// stored value itself, so they are no measure of an edit: that field keeps NULL, applied anew.
std::optional<std::string> RecordGroup::winner_last(std::string_view kind, std::string_view name,
                                                    const FieldRow* stored, bool bound) {
  if (name == "ext") return std::nullopt;
  if (stored) return stored->last;
  if (bound) return sync_json_text(sync_field_default(kind, name));
  return std::nullopt;
}

// What ticket_refs_merge does, on the group's rows.
void RecordGroup::merge_refs(std::int64_t account, const std::string& key, const SyncRecord& record) {
  std::vector<std::string> refs = record.refs;
  if (key != record.key) refs.push_back(record.key);
  auto& row = keys_.at(Name{account, "t", key});
  std::vector<std::string> old;
  if (row) {
    // As ticket_refs_get reads them: anything but a list of texts is none.
    const Json v = sync_json_read(row->refs);
    if (v.is_array()) {
      for (const auto& item : v) {
        if (!item.is_string()) {
          old.clear();
          break;
        }
        old.push_back(item.get<std::string>());
      }
    }
  }
  std::vector<std::string> kept = ticket_refs_kept(key, refs, old);
  // Without a row (an alias leading to a key that has none) there is nothing to change.
  if (row && kept != old) {
    row->refs = ticket_refs_text(kept);
    refs_changed_.insert(Name{account, "t", key});
  }
  for (const auto& r : refs) {
    if (ticket_ref_usable(r)) batch_.ref(account, r, key);
  }
  batch_.ref(account, key, key);
}

Status RecordGroup::merge(const SyncRecord& record) {
  if (!category_on(ctx_, record.kind)) return {};
  auto& conn = *ctx_.conn;
  const std::int64_t account = sync_kind_account(record.kind, ctx_.account_id);
  // The key the record is merged into, as sync_entity_get finds it.
  std::string key = record.key;
  bool bound = false;
  auto& row = keys_.at(Name{account, record.kind, record.key});
  if (!row) {
    row = KeyRow{std::nullopt, std::nullopt, "[]"};
    batch_.waiting_entity(account, record.kind, record.key, ctx_.now_ms);
  } else if (!row->alias_of) {
    bound = row->local_id.has_value();
  } else {
    key = *row->alias_of;
    const auto& target = keys_.at(Name{account, record.kind, key});
    bound = (target && target->local_id) || row->local_id;
  }
  if (record.kind == "t") {
    merge_refs(account, key, record);
    if (listed_.insert(key).second) refs_keys_.push_back(key);
  }
  auto& stored_fields = fields_.at(Name{account, record.kind, key});
  for (const auto& [name, field] : record.fields) {
    if (record.kind == "c" && name == "vip" && ctx_.no_vip_accounts.contains(ctx_.account_id)) continue;
    if (field.ts > ms_add(ctx_.now_ms, kAheadMaxMs)) continue;
    ctx_.clock = std::max(ctx_.clock, std::min(field.ts, ms_add(ctx_.now_ms, kDayMs)));
    // A record redirected through its alias may report its own absorption into the survivor. Of
    // the key rows, only new ones (never an alias) wait in the group, which cannot change that.
    if (name == "merged" && TV_TRY(sync_merged_names_self(conn, account, record.kind, key, field.v))) continue;
    auto stored_at = stored_fields.find(name);
    const FieldRow* stored = stored_at == stored_fields.end() ? nullptr : &stored_at->second;
    if (!incoming_wins(field, stored)) continue;
    std::optional<std::string> last = winner_last(record.kind, name, stored, bound);
    std::string text = sync_json_text(field.v);
    batch_.field(account, record.kind, key, name, text, field.ts, field.d, last);
    for (const std::int64_t to : sync_outbox_targets(ctx_, record.kind, name, true)) {
      batch_.outbox(to, record.kind, key, name, field.ts);
    }
    stored_fields.insert_or_assign(name, FieldRow{std::move(text), field.ts, field.d, std::move(last)});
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
  std::vector<const SyncRecord*> records;
  for (const auto& entry : entries) {
    for (const auto& record : entry.records) records.push_back(&record);
  }
  RecordGroup group(ctx, refs_keys);
  struct Hook {
    MergeChunks* chunks;
    ~Hook() {
      if (chunks) chunks->before_end = nullptr;
    }
  } hook{ctx.chunks};
  if (ctx.chunks) ctx.chunks->before_end = [&group] { return group.write(); };
  for (std::size_t at = 0; at < records.size();) {
    const std::size_t end = std::min(records.size(), at + kGroupRecords);
    TV_TRY(group.read(records, at, end));
    while (at < end) {
      TV_TRY(group.merge(*records[at++]));
      // A chunk that ended here took the group's rows with it; the records after it are read again
      // in the next one.
      if (TV_TRY(sync_chunk_point(ctx))) break;
    }
    TV_TRY(group.write());
  }
  return {};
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
