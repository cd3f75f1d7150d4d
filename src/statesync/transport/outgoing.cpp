#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <tuple>

#include "i18n/i18n.h"
#include "imap/imap_append.h"
#include "imap/imap_move.h"
#include "runtime/clock.h"
#include "statesync/device.h"
#include "statesync/merge_fields.h"
#include "statesync/records.h"
#include "statesync/ticket_capture.h"
#include "statesync/transport/entry.h"
#include "statesync/transport/exchange.h"

namespace torvelle::statesync {

namespace {

constexpr std::string_view kTicketKinds = "'t', 'n', 'c', 'co', 'ms'";
constexpr std::string_view kRuleKinds = "'r', 'sa', 'tr'";
constexpr std::string_view kKnowledgeKinds = "'kp', 'ka', 'rp', 'ra', 'fa'";

using CollectedRow = std::tuple<std::string, std::string, std::string, std::string, std::int64_t, std::string>;

void sync_parts_into(store::Store& store, const SyncEntry& whole, std::size_t from, std::size_t to,
                     std::vector<std::string>& out) {
  const bool splittable = to - from > 1;
  auto split = [&] {
    const std::size_t mid = from + (to - from) / 2;
    sync_parts_into(store, whole, from, mid, out);
    sync_parts_into(store, whole, mid, to, out);
  };
  if (splittable && to - from > kSyncMaxRecords) return split();
  SyncEntry part;
  part.v = whole.v;
  part.type = whole.type;
  part.device = whole.device;
  part.seq = whole.seq + static_cast<std::int64_t>(out.size());
  part.created = whole.created;
  part.records.assign(whole.records.begin() + static_cast<std::ptrdiff_t>(from),
                      whole.records.begin() + static_cast<std::ptrdiff_t>(to));
  if (splittable && sync_entry_json_size(part) > kSyncMaxInflated) return split();
  std::string message = write_sync_entry(store, part);
  if (splittable && message.size() > kSyncMaxMessage) return split();
  out.push_back(std::move(message));
}

}  // namespace

std::vector<std::string> write_sync_parts(store::Store& store, const SyncEntry& entry) {
  std::vector<std::string> out;
  sync_parts_into(store, entry, 0, entry.records.size(), out);
  return out;
}

std::string sync_limit_text(std::int64_t limit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(limit) / 1048576.0);
  return buf;
}

Result<std::optional<std::int64_t>> sync_account_seq(store::Connection& conn, std::int64_t account_id) {
  return store::query_optional<std::int64_t>(conn, "SELECT seq FROM sync_accounts WHERE account_id = ?1", account_id);
}

Result<std::vector<std::string>> sync_ticket_refs(store::Connection& conn, std::int64_t account_id,
                                                  std::string_view key) {
  std::vector<std::string> fresh;
  auto bound = TV_TRY(sync_entity_get(conn, account_id, "t", key));
  if (bound && bound->local_id) fresh = TV_TRY(ticket_refs_collect(conn, *bound->local_id));
  return ticket_refs_merge(conn, account_id, key, fresh);
}

Result<std::optional<CollectedEntry>> collect_sync_entry(store::Connection& conn, std::int64_t account_id,
                                                         bool snapshot, std::int64_t created_ms) {
  const std::string device = TV_TRY(statesync_device_id(conn));
  bool vip = true, tickets = true, rules = false, knowledge = false;
  {
    auto row = TV_TRY((store::query_optional<std::tuple<bool, bool, bool, bool>>(
        conn, "SELECT sync_vip, sync_tickets, sync_rules, sync_knowledge FROM sync_accounts WHERE account_id = ?1",
        account_id)));
    if (row) std::tie(vip, tickets, rules, knowledge) = *row;
  }
  if (!vip) {
    TV_TRY(store::execute(conn, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind = 'c' AND field = 'vip'",
                          account_id));
  }
  if (!tickets) {
    TV_TRY(store::execute(conn, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('t', 'n', 'c', 'co', 'ms')",
                          account_id));
  }
  if (!rules) {
    TV_TRY(store::execute(conn, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('r', 'sa', 'tr')",
                          account_id));
  }
  if (!knowledge) {
    TV_TRY(store::execute(
        conn, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('kp', 'ka', 'rp', 'ra', 'fa')", account_id));
  }
  std::string kinds;
  for (auto [on, list] : {std::pair{tickets, kTicketKinds}, std::pair{rules, kRuleKinds},
                          std::pair{knowledge, kKnowledgeKinds}}) {
    if (!on) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += list;
  }
  if (kinds.empty()) kinds = "''";

  // A snapshot passes on what waits here for an object only while the record's newest stamp is
  // within the waiting bound. Passing a record on renews its arrival on the next computer but
  // never its stamps, so records for objects that exist nowhere stop spreading; the computers
  // that have the object pass it on in theirs.
  bool skipping = false;
  if (snapshot) {
    TV_TRY(conn.exec(
        "CREATE TEMP TABLE IF NOT EXISTS sync_snapshot_skip (account_id INTEGER, kind TEXT, key TEXT, PRIMARY KEY "
        "(account_id, kind, key)) WITHOUT ROWID; DELETE FROM temp.sync_snapshot_skip"));
    TV_TRY(store::execute(
        conn,
        "INSERT INTO temp.sync_snapshot_skip SELECT e.account_id, e.kind, e.key FROM sync_entities e JOIN sync_fields f "
        "ON f.account_id = e.account_id AND f.kind = e.kind AND f.key = e.key WHERE e.account_id IN (?1, 0) AND "
        "e.local_id IS NULL AND e.alias_of IS NULL GROUP BY e.account_id, e.kind, e.key HAVING max(f.dev = ?2) = 0 AND "
        "max(f.ts) < ?3",
        account_id, device, ms_add(created_ms, -kWaitingMaxMs)));
    skipping = conn.changes() > 0;
  }
  const std::string sql =
      snapshot ? "SELECT f.kind, f.key, f.field, f.value, f.ts, f.dev FROM sync_fields f WHERE f.account_id IN (?1, 0) "
                 "AND f.kind IN (" + kinds + ")" +
                     std::string(skipping ? " AND NOT EXISTS (SELECT 1 FROM temp.sync_snapshot_skip s WHERE "
                                            "s.account_id = f.account_id AND s.kind = f.kind AND s.key = f.key)"
                                          : "") +
                     " ORDER BY f.kind, f.key, f.field"
               : "SELECT f.kind, f.key, f.field, f.value, f.ts, f.dev FROM sync_fields f JOIN sync_outbox o ON "
                 "f.account_id = CASE WHEN o.kind IN ('c', 'co', 'kp', 'rp', 'tr') THEN 0 ELSE o.account_id END AND "
                 "f.kind = o.kind AND f.key = o.key AND f.field = o.field WHERE o.account_id = ?1 AND o.kind IN (" +
                     kinds + ") ORDER BY f.kind, f.key, f.field";
  auto rows = TV_TRY(store::query_all<CollectedRow>(conn, sql, account_id));
  if (skipping) TV_TRY(conn.exec("DELETE FROM temp.sync_snapshot_skip"));

  TV_TRY(store::execute(
      conn,
      "DELETE FROM sync_outbox WHERE account_id = ?1 AND NOT EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = "
      "CASE WHEN sync_outbox.kind IN ('c', 'co', 'kp', 'rp', 'tr') THEN 0 ELSE sync_outbox.account_id END AND f.kind = "
      "sync_outbox.kind AND f.key = sync_outbox.key AND f.field = sync_outbox.field)",
      account_id));
  if (!snapshot && rows.empty()) return std::optional<CollectedEntry>();

  CollectedEntry out;
  out.entry.v = kSyncFormat;
  out.entry.type = snapshot ? "snapshot" : "log";
  out.entry.device = device;
  out.entry.created = created_ms;
  for (auto& [kind, key, field, value, ts, dev] : rows) {
    if (!vip && kind == "c" && field == "vip") continue;
    out.sent.push_back(SentField{kind, key, field, ts});
    if (out.entry.records.empty() || out.entry.records.back().kind != kind || out.entry.records.back().key != key) {
      SyncRecord record;
      record.kind = kind;
      record.key = key;
      if (kind == "t") record.refs = TV_TRY(sync_ticket_refs(conn, account_id, key));
      out.entry.records.push_back(std::move(record));
    }
    Json v = Json::parse(value, nullptr, false);
    if (v.is_discarded()) v = nullptr;
    out.entry.records.back().fields[field] = WireField{std::move(v), ts, dev};
  }
  auto seq = TV_TRY(sync_account_seq(conn, account_id));
  out.entry.seq = seq ? *seq + 1 : 1;
  return std::optional<CollectedEntry>(std::move(out));
}

Status append_sync_entry(imap::ImapSession& session, const std::string& folder, const std::string& message) {
  return imap::imap_append(session, folder, "(\\Seen)", message);
}

Status commit_sync_entry(const sync::SyncStore& store, std::int64_t account_id, std::int64_t seq,
                         const std::vector<SentField>& sent, bool snapshot) {
  {
    // The running number first: an entry cut short after it is still never written again
    // under the numbers the folder holds.
    auto g = TV_TRY(store.lock());
    TV_TRY(store::execute(g.conn(),
                          "UPDATE sync_accounts SET seq = max(seq, ?2), initialized = CASE WHEN ?3 THEN 1 ELSE "
                          "initialized END WHERE account_id = ?1",
                          account_id, seq, snapshot));
  }
  // Each step in a transaction of its own: one statement each in a transaction of its own held
  // the Store 8 s for a snapshot of 50,000 tickets.
  for (std::size_t at = 0; at < sent.size();) {
    auto g = TV_TRY(store.lock_after_waiters());
    auto tx = TV_TRY(store::begin_immediate(g.conn()));
    const auto until = runtime::clock().monotonic() + kCommitStepTime;
    for (std::size_t n = 0; at < sent.size() && n < kCommitStepFields; ++n, ++at) {
      if (n % 64 == 63 && runtime::clock().monotonic() >= until) break;
      const SentField& f = sent[at];
      TV_TRY(store::execute(g.conn(),
                            "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4 "
                            "AND ts <= ?5",
                            account_id, f.kind, f.key, f.field, f.ts));
    }
    TV_TRY(tx.commit());
  }
  return {};
}

Status upload_sync_snapshot(const sync::SyncStore& store, imap::ImapSession& session, const std::string& folder,
                            const SyncSizes& sizes, std::int64_t account_id, std::int64_t limit,
                            const std::vector<std::uint32_t>& replaceable, const imap::ImapCapabilities& caps,
                            SyncFolderCounters& counters) {
  const std::int64_t created =
      std::chrono::duration_cast<std::chrono::milliseconds>(runtime::clock().wall().time_since_epoch()).count();
  std::optional<CollectedEntry> collected;
  {
    auto g = TV_TRY(store.lock());
    collected = TV_TRY(collect_sync_entry(g.conn(), account_id, true, created));
  }
  // A snapshot past what readers accept would be set aside everywhere while it deletes the
  // entries it replaces; it goes up in parts, and the old entries go once every part is stored.
  const std::vector<std::string> parts = write_sync_parts(store.store(), collected->entry);
  std::int64_t length = 0;
  for (const auto& p : parts) length += static_cast<std::int64_t>(p.size());

  std::vector<std::uint32_t> deletable;
  std::int64_t freed = 0;
  for (const auto& [uid, size] : sizes) {
    if (std::find(replaceable.begin(), replaceable.end(), uid) == replaceable.end()) continue;
    deletable.push_back(uid);
    freed += size;
  }
  const std::int64_t kept = std::max<std::int64_t>(counters.size - freed, 0);
  if (length + kept > limit) {
    const std::string en =
        "The sync folder reached its {} limit despite cleanup. Changes from this computer are waiting; raise the "
        "limit in the account settings. No mail is deleted.";
    std::string text = i18n::tr(
        "Folder synchronizacji osiągnął limit {} mimo porządków. Zmiany z tego komputera czekają; zwiększ limit w "
        "ustawieniach konta. Poczta nie jest usuwana.",
        en);
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, sync_limit_text(limit));
    counters.warning = std::move(text);
    return {};
  }
  for (const auto& p : parts) TV_TRY(append_sync_entry(session, folder, p));
  TV_TRY(commit_sync_entry(store, account_id, collected->entry.seq + static_cast<std::int64_t>(parts.size()) - 1,
                           collected->sent, true));
  if (!deletable.empty()) TV_TRY(imap::imap_delete_uids(session, folder, deletable, caps));
  counters.size = kept + length;
  counters.entries = std::max<std::int64_t>(counters.entries - static_cast<std::int64_t>(deletable.size()), 0) +
                     static_cast<std::int64_t>(parts.size());
  return {};
}

}  // namespace torvelle::statesync
