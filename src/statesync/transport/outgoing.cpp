#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <map>
#include <mutex>
#include <set>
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

namespace {

std::int64_t next_owner() {
  static std::atomic<std::int64_t> next{1};
  return next++;
}

// One record of the collection: its stored fields in field order, and for a ticket the
// reference list that went with it.
struct RecordId {
  std::string kind;
  std::string key;
  std::int64_t account = 0;
  auto operator<=>(const RecordId&) const = default;
};
struct HeldField {
  std::string field;
  std::string value;
  std::int64_t ts = 0;
  std::string dev;
};
struct HeldRecord {
  std::vector<HeldField> fields;
  std::vector<std::string> refs;
};

// key, field, value, ts, dev, whether the key is bound to nothing here
using StreamRow = std::tuple<std::string, std::string, std::string, std::int64_t, std::string, bool>;

constexpr std::string_view kProfileWideKinds = "'c', 'co', 'kp', 'rp', 'tr'";

// A collection reads each kind of each account it covers in order of keys, a step at a time.
// Between steps the Store is let go. What other work writes meanwhile to what the collection
// reads (stored fields, key bindings and reference lists, a ticket's messages, the queue of a
// log, the account's switches) is noted by temporary triggers, and every record so noted is read
// again before the collection ends, in the last hold, after which nothing is noted any more. So
// the entry holds what one read in that last hold would have found: each record not read again
// has not changed since it was read.
class Collection {
 public:
  Collection(store::Connection& conn, std::int64_t account_id, bool snapshot, std::int64_t created_ms)
      : conn_(&conn), account_id_(account_id), snapshot_(snapshot), created_ms_(created_ms) {}
  Collection(const sync::SyncStore& store, std::int64_t account_id, bool snapshot, std::int64_t created_ms,
             const CollectSteps& steps)
      : store_(&store), steps_(steps), account_id_(account_id), snapshot_(snapshot), created_ms_(created_ms) {}

  Result<std::optional<CollectedEntry>> run() {
    if (store_) {
      // The merge's last chunk has just let the Store go: a command waiting since then goes
      // first, or it would wait for that chunk and this first step at once.
      guard_.emplace(TV_TRY(store_->lock_after_waiters()));
      conn_ = &guard_->conn();
    }
    auto out = collect();
    if (watching_) {
      // Ended by an error between steps: the triggers go with the collection. When the profile
      // was locked or switched meanwhile, they went with the connection.
      if (!guard_ && store_) {
        if (auto g = store_->lock(); g.ok()) {
          guard_.emplace(std::move(g).value());
          conn_ = &guard_->conn();
        }
      }
      if (guard_ || !store_) (void)unwatch();
    }
    return out;
  }

 private:
  struct Stream {
    std::string kind;
    std::int64_t account = 0;  // whose stored fields it reads
    std::optional<std::string> after;
    bool done = false;
  };


  Status read_switches() {
    vip_ = true, tickets_ = true, rules_ = false, knowledge_ = false;
    auto row = TV_TRY((store::query_optional<std::tuple<bool, bool, bool, bool>>(
        *conn_, "SELECT sync_vip, sync_tickets, sync_rules, sync_knowledge FROM sync_accounts WHERE account_id = ?1",
        account_id_)));
    if (row) std::tie(vip_, tickets_, rules_, knowledge_) = *row;
    return {};
  }

  Status purge_switched_off() {
    if (!vip_) {
      TV_TRY(store::execute(*conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind = 'c' AND field = 'vip'",
                            account_id_));
    }
    if (!tickets_) {
      TV_TRY(store::execute(
          *conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('t', 'n', 'c', 'co', 'ms')", account_id_));
    }
    if (!rules_) {
      TV_TRY(store::execute(*conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('r', 'sa', 'tr')",
                            account_id_));
    }
    if (!knowledge_) {
      TV_TRY(store::execute(
          *conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind IN ('kp', 'ka', 'rp', 'ra', 'fa')",
          account_id_));
    }
    return {};
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    if (tickets_) out.insert(out.end(), {"t", "n", "c", "co", "ms"});
    if (rules_) out.insert(out.end(), {"r", "sa", "tr"});
    if (knowledge_) out.insert(out.end(), {"kp", "ka", "rp", "ra", "fa"});
    return out;
  }
  bool covers(const RecordId& id) const {
    const auto ks = kinds();
    if (std::find(ks.begin(), ks.end(), id.kind) == ks.end()) return false;
    if (snapshot_) return id.account == 0 || id.account == account_id_;
    return id.account == sync_kind_account(id.kind, account_id_);
  }

  void plan_streams() {
    streams_.clear();
    for (const auto& kind : kinds()) {
      if (snapshot_) {
        // Every kind is read from both: the queries that this replaces took a record of any kind
        // from the account's own fields and the profile-wide ones.
        streams_.push_back(Stream{kind, account_id_, std::nullopt, false});
        if (account_id_ != 0) streams_.push_back(Stream{kind, 0, std::nullopt, false});
      } else {
        streams_.push_back(Stream{kind, sync_kind_account(kind, account_id_), std::nullopt, false});
      }
    }
  }

  std::string stream_sql(bool first, bool one_key) const {
    const std::string bound = one_key ? " = ?3" : first ? " >= ?3" : " > ?3";
    const std::string limit = one_key ? "" : " LIMIT " + std::to_string(steps_.rows);
    if (snapshot_) {
      return "SELECT f.key, f.field, f.value, f.ts, f.dev, e.key IS NOT NULL AND e.local_id IS NULL AND e.alias_of IS "
             "NULL FROM sync_fields f LEFT JOIN sync_entities e ON e.account_id = f.account_id AND e.kind = f.kind AND "
             "e.key = f.key WHERE f.account_id = ?1 AND f.kind = ?2 AND f.key" + bound + " ORDER BY f.key, f.field" +
             limit;
    }
    return "SELECT o.key, o.field, f.value, f.ts, f.dev, 0 FROM sync_outbox o JOIN sync_fields f ON f.account_id = ?4 "
           "AND f.kind = o.kind AND f.key = o.key AND f.field = o.field WHERE o.account_id = ?1 AND o.kind = ?2 AND "
           "o.key" + bound + " ORDER BY o.key, o.field" + limit;
  }

  Result<std::vector<StreamRow>> read_rows(const std::string& kind, std::int64_t account, const std::string& from,
                                           bool first, bool one_key) {
    const std::string sql = stream_sql(first, one_key);
    if (snapshot_) return store::query_all<StreamRow>(*conn_, sql, account, kind, from);
    return store::query_all<StreamRow>(*conn_, sql, account_id_, kind, from, account);
  }

  // A snapshot passes on what waits here for an object only while the record's newest stamp is
  // within the waiting bound. Passing a record on renews its arrival on the next computer but
  // never its stamps, so records for objects that exist nowhere stop spreading; the computers
  // that have the object pass it on in theirs.
  bool skipped(const std::vector<StreamRow>& rows, std::size_t from, std::size_t to) const {
    if (!snapshot_ || !std::get<5>(rows[from])) return false;
    const std::int64_t bound = ms_add(created_ms_, -kWaitingMaxMs);
    for (std::size_t i = from; i < to; ++i) {
      if (std::get<4>(rows[i]) == device_ || std::get<3>(rows[i]) >= bound) return false;
    }
    return true;
  }

  // Takes rows[from, to) (one key) as the record's current state.
  Status hold_record(const RecordId& id, std::vector<StreamRow>& rows, std::size_t from, std::size_t to) {
    records_.erase(id);
    if (from == to || skipped(rows, from, to)) return {};
    HeldRecord record;
    record.fields.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      auto& [key, field, value, ts, dev, unbound] = rows[i];
      record.fields.push_back(HeldField{std::move(field), std::move(value), ts, std::move(dev)});
    }
    if (id.kind == "t") record.refs = TV_TRY(sync_ticket_refs(*conn_, account_id_, id.key));
    records_.emplace(id, std::move(record));
    return {};
  }

  Status read_record(const RecordId& id) {
    auto rows = TV_TRY(read_rows(id.kind, id.account, id.key, false, true));
    return hold_record(id, rows, 0, rows.size());
  }

  // One step of a stream: the records of the next rows, whole.
  Status read_step(Stream& s) {
    auto rows = TV_TRY(read_rows(s.kind, s.account, s.after.value_or(""), !s.after, false));
    if (rows.size() < steps_.rows) s.done = true;
    std::size_t end = rows.size();
    if (!s.done && !rows.empty()) {
      // The last key may go on past the step's rows: it is read with the next step, or, when it
      // is the only key of the step, alone and whole.
      const std::string& last = std::get<0>(rows.back());
      while (end > 0 && std::get<0>(rows[end - 1]) == last) --end;
      if (end == 0) {
        rows = TV_TRY(read_rows(s.kind, s.account, last, false, true));
        end = rows.size();
      }
    }
    for (std::size_t i = 0; i < end;) {
      std::size_t j = i + 1;
      while (j < end && std::get<0>(rows[j]) == std::get<0>(rows[i])) ++j;
      const RecordId id{s.kind, std::get<0>(rows[i]), s.account};
      s.after = id.key;
      TV_TRY(hold_record(id, rows, i, j));
      i = j;
    }
    return {};
  }

  Status watch() {
    const std::string x = std::to_string(owner_), a = std::to_string(account_id_);
    std::string sql =
        "CREATE TEMP TABLE IF NOT EXISTS sync_collect_touched (owner INTEGER, account_id INTEGER, kind TEXT, key TEXT, "
        "PRIMARY KEY (owner, account_id, kind, key)) WITHOUT ROWID;"
        "CREATE TEMP TABLE IF NOT EXISTS sync_collect_tickets (owner INTEGER, ticket_id INTEGER, PRIMARY KEY (owner, "
        "ticket_id)) WITHOUT ROWID;";
    auto trigger = [&](const std::string& name, const std::string& event, const std::string& table,
                       const std::string& when, const std::string& body) {
      sql += "CREATE TEMP TRIGGER IF NOT EXISTS sync_collect_" + x + "_" + name + " AFTER " + event + " ON main." +
             table + (when.empty() ? "" : " WHEN " + when) + " BEGIN " + body + " END;";
    };
    auto touch = [&](const std::string& row, const std::string& account) {
      return "INSERT OR IGNORE INTO sync_collect_touched VALUES (" + x + ", " + account + ", " + row + ".kind, " +
             row + ".key);";
    };
    auto ticket = [&](const std::string& row) {
      return "INSERT OR IGNORE INTO sync_collect_tickets SELECT " + x + ", " + row + ".ticket_id WHERE " + row +
             ".ticket_id IS NOT NULL;";
    };
    const std::string mine = "(0, " + a + ")";
    trigger("fi", "INSERT", "sync_fields", "new.account_id IN " + mine, touch("new", "new.account_id"));
    trigger("fu", "UPDATE OF account_id, kind, key, value, ts, dev", "sync_fields",
            "new.account_id IN " + mine + " OR old.account_id IN " + mine,
            touch("old", "old.account_id") + touch("new", "new.account_id"));
    trigger("fd", "DELETE", "sync_fields", "old.account_id IN " + mine, touch("old", "old.account_id"));
    trigger("ei", "INSERT", "sync_entities", "new.account_id IN " + mine, touch("new", "new.account_id"));
    trigger("eu", "UPDATE OF account_id, kind, key, local_id, alias_of, refs", "sync_entities",
            "new.account_id IN " + mine + " OR old.account_id IN " + mine,
            touch("old", "old.account_id") + touch("new", "new.account_id"));
    trigger("ed", "DELETE", "sync_entities", "old.account_id IN " + mine, touch("old", "old.account_id"));
    trigger("mi", "INSERT", "messages", "new.ticket_id IS NOT NULL", ticket("new"));
    trigger("mu", "UPDATE OF ticket_id, message_id, date, merged_from", "messages", "", ticket("old") + ticket("new"));
    trigger("md", "DELETE", "messages", "old.ticket_id IS NOT NULL", ticket("old"));
    trigger("su", "UPDATE OF sync_vip, sync_tickets, sync_rules, sync_knowledge", "sync_accounts",
            "new.account_id = " + a, "INSERT OR IGNORE INTO sync_collect_touched VALUES (" + x + ", -1, '', '');");
    if (!snapshot_) {
      const std::string f_account = "CASE WHEN @.kind IN (" + std::string(kProfileWideKinds) + ") THEN 0 ELSE " + a +
                                    " END";
      auto queued = [&](const std::string& row) {
        std::string account = f_account;
        for (auto at = account.find('@'); at != std::string::npos; at = account.find('@')) account.replace(at, 1, row);
        return touch(row, account);
      };
      trigger("oi", "INSERT", "sync_outbox", "new.account_id = " + a, queued("new"));
      trigger("ou", "UPDATE", "sync_outbox", "new.account_id = " + a + " OR old.account_id = " + a,
              queued("old") + queued("new"));
      trigger("od", "DELETE", "sync_outbox", "old.account_id = " + a, queued("old"));
    }
    TV_TRY(conn_->exec(sql));
    watching_ = true;
    return forget_touched();
  }

  Status unwatch() {
    const std::string x = std::to_string(owner_);
    std::string sql;
    for (const char* name : {"fi", "fu", "fd", "ei", "eu", "ed", "mi", "mu", "md", "su", "oi", "ou", "od"}) {
      sql += "DROP TRIGGER IF EXISTS temp.sync_collect_" + x + "_" + name + ";";
    }
    TV_TRY(conn_->exec(sql));
    watching_ = false;
    return forget_touched();
  }

  // What others wrote since the last step: the records to read again. A change of the switches
  // starts the collection over.
  Status take_touched() {
    using Row = std::tuple<std::int64_t, std::string, std::string>;
    auto rows = TV_TRY(store::query_all<Row>(
        *conn_, "SELECT account_id, kind, key FROM temp.sync_collect_touched WHERE owner = ?2 UNION SELECT ?1, 't', "
                "key FROM sync_entities WHERE account_id = ?1 AND kind = 't' AND local_id IN (SELECT ticket_id FROM "
                "temp.sync_collect_tickets WHERE owner = ?2)",
        account_id_, owner_));
    for (auto& [account, kind, key] : rows) {
      if (account == -1) {
        restart_ = true;
        continue;
      }
      RecordId id{std::move(kind), std::move(key), account};
      if (covers(id)) again_.insert(std::move(id));
    }
    return forget_touched();
  }
  Status forget_touched() {
    TV_TRY(store::execute(*conn_, "DELETE FROM temp.sync_collect_touched WHERE owner = ?1", owner_));
    TV_TRY(store::execute(*conn_, "DELETE FROM temp.sync_collect_tickets WHERE owner = ?1", owner_));
    return {};
  }

  // Ends a step: commits its writes (the reference lists) and, when the step's time is up and
  // the collection runs in steps, lets the Store go and takes it again after waiting commands.
  Status step_end(std::optional<store::Transaction>& tx, bool finished) {
    if (tx) {
      TV_TRY(tx->commit());
      tx.reset();
    }
    if (!store_ || finished) return {};
    if (watching_) TV_TRY(forget_touched());  // what the step itself wrote
    if (!watching_) TV_TRY(watch());
    guard_.reset();
    conn_ = nullptr;
    if (steps_.between) steps_.between();
    guard_.emplace(TV_TRY(store_->lock_after_waiters()));
    conn_ = &guard_->conn();
    return take_touched();
  }

  Status begin_step(std::optional<store::Transaction>& tx) {
    if (!conn_->in_transaction()) tx.emplace(TV_TRY(store::begin_immediate(*conn_)));
    step_started_ = runtime::clock().monotonic();
    return {};
  }
  bool step_full() const { return store_ && runtime::clock().monotonic() - step_started_ >= steps_.time; }

  Result<std::optional<CollectedEntry>> collect() {
    device_ = TV_TRY(statesync_device_id(*conn_));
    TV_TRY(read_switches());
    TV_TRY(purge_switched_off());
    if (!snapshot_) {
      // Nearly every exchange finds the queue empty: nothing to read and nothing to clean.
      const bool queued = TV_TRY(store::query_one<bool>(
          *conn_, "SELECT EXISTS (SELECT 1 FROM sync_outbox WHERE account_id = ?1)", account_id_));
      if (!queued) return std::optional<CollectedEntry>();
    }
    plan_streams();
    std::optional<store::Transaction> tx;
    TV_TRY(begin_step(tx));
    for (;;) {
      if (restart_) {
        restart_ = false;
        records_.clear();
        again_.clear();
        TV_TRY(read_switches());
        TV_TRY(purge_switched_off());
        plan_streams();
      }
      auto next = std::find_if(streams_.begin(), streams_.end(), [](const Stream& s) { return !s.done; });
      if (next != streams_.end()) {
        TV_TRY(read_step(*next));
      } else if (!again_.empty()) {
        const RecordId id = *again_.begin();
        again_.erase(again_.begin());
        TV_TRY(read_record(id));
      } else {
        break;
      }
      if (step_full()) {
        TV_TRY(step_end(tx, false));
        TV_TRY(begin_step(tx));
      }
    }
    // The last hold: nothing was written by others since the records were read.
    TV_TRY(step_end(tx, true));
    if (watching_) TV_TRY(unwatch());

    TV_TRY(drop_unstored_queue());
    std::optional<std::int64_t> seq;
    if (snapshot_ || !records_.empty()) seq = TV_TRY(sync_account_seq(*conn_, account_id_));
    if (store_) {
      guard_.reset();
      conn_ = nullptr;
    }
    if (!snapshot_ && records_.empty()) return std::optional<CollectedEntry>();
    return std::optional<CollectedEntry>(build(seq ? *seq + 1 : 1));
  }

  // Queued fields whose stored field is gone leave the queue, in steps along the queue's key.
  Status drop_unstored_queue() {
    using Key = std::tuple<std::string, std::string, std::string>;
    std::optional<Key> after;
    const std::string lower_first = "(kind, key, field) >= (?2, ?3, ?4)", lower = "(kind, key, field) > (?2, ?3, ?4)";
    const std::string gone =
        " AND NOT EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = CASE WHEN sync_outbox.kind IN (" +
        std::string(kProfileWideKinds) +
        ") THEN 0 ELSE sync_outbox.account_id END AND f.kind = sync_outbox.kind AND f.key = sync_outbox.key AND f.field = "
        "sync_outbox.field)";
    for (;;) {
      const Key from = after.value_or(Key{"", "", ""});
      const std::string& low = after ? lower : lower_first;
      auto end = TV_TRY((store::query_optional<Key>(
          *conn_,
          "SELECT kind, key, field FROM sync_outbox WHERE account_id = ?1 AND " + low +
              " ORDER BY kind, key, field LIMIT 1 OFFSET " + std::to_string(steps_.rows - 1),
          account_id_, std::get<0>(from), std::get<1>(from), std::get<2>(from))));
      if (!end) {
        TV_TRY(store::execute(*conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND " + low + gone, account_id_,
                              std::get<0>(from), std::get<1>(from), std::get<2>(from)));
        return {};
      }
      TV_TRY(store::execute(
          *conn_, "DELETE FROM sync_outbox WHERE account_id = ?1 AND " + low + " AND (kind, key, field) <= (?5, ?6, ?7)" + gone,
          account_id_, std::get<0>(from), std::get<1>(from), std::get<2>(from), std::get<0>(*end), std::get<1>(*end),
          std::get<2>(*end)));
      after = std::move(end);
      if (step_full()) {
        guard_.reset();
        conn_ = nullptr;
        if (steps_.between) steps_.between();
        guard_.emplace(TV_TRY(store_->lock_after_waiters()));
        conn_ = &guard_->conn();
        step_started_ = runtime::clock().monotonic();
      }
    }
  }

  CollectedEntry build(std::int64_t seq) {
    CollectedEntry out;
    out.entry.v = kSyncFormat;
    out.entry.type = snapshot_ ? "snapshot" : "log";
    out.entry.device = device_;
    out.entry.created = created_ms_;
    out.entry.seq = seq;
    for (auto& [id, record] : records_) {
      for (auto& f : record.fields) {
        if (!vip_ && id.kind == "c" && f.field == "vip") continue;
        out.sent.push_back(SentField{id.kind, id.key, f.field, f.ts});
        if (out.entry.records.empty() || out.entry.records.back().kind != id.kind ||
            out.entry.records.back().key != id.key) {
          SyncRecord r;
          r.kind = id.kind;
          r.key = id.key;
          if (id.kind == "t") r.refs = record.refs;
          out.entry.records.push_back(std::move(r));
        }
        Json v = Json::parse(f.value, nullptr, false);
        if (v.is_discarded()) v = nullptr;
        out.entry.records.back().fields[f.field] = WireField{std::move(v), f.ts, std::move(f.dev)};
      }
    }
    return out;
  }

  // Names this collection's triggers and rows: two collections, of one account or of two, may
  // run on the connection in turn.
  std::int64_t owner_ = next_owner();
  const sync::SyncStore* store_ = nullptr;
  CollectSteps steps_;
  std::optional<store::StoreGuard> guard_;
  store::Connection* conn_ = nullptr;
  std::int64_t account_id_;
  bool snapshot_;
  std::int64_t created_ms_;
  std::string device_;
  bool vip_ = true, tickets_ = true, rules_ = false, knowledge_ = false;
  std::vector<Stream> streams_;
  std::map<RecordId, HeldRecord> records_;
  std::set<RecordId> again_;
  bool watching_ = false;
  bool restart_ = false;
  std::chrono::steady_clock::time_point step_started_{};
};

}  // namespace

Result<std::optional<CollectedEntry>> collect_sync_entry(store::Connection& conn, std::int64_t account_id,
                                                         bool snapshot, std::int64_t created_ms) {
  return Collection(conn, account_id, snapshot, created_ms).run();
}

Result<std::optional<CollectedEntry>> collect_sync_entry_in_steps(const sync::SyncStore& store,
                                                                  std::int64_t account_id, bool snapshot,
                                                                  std::int64_t created_ms, const CollectSteps& steps) {
  return Collection(store, account_id, snapshot, created_ms, steps).run();
}

Status append_sync_entry(imap::ImapSession& session, const std::string& folder, const std::string& message) {
  return imap::imap_append(session, folder, "(\\Seen)", message);
}

namespace {

std::mutex g_commit_test_mutex;
CommitStepTest g_commit_test;

CommitStepTest commit_step_test() {
  std::lock_guard lock(g_commit_test_mutex);
  return g_commit_test;
}

}  // namespace

void commit_step_test_set(CommitStepTest test) {
  std::lock_guard lock(g_commit_test_mutex);
  g_commit_test = test;
}

Status commit_sync_entry(const sync::SyncStore& store, std::int64_t account_id, std::int64_t seq,
                         const std::vector<SentField>& sent, bool snapshot) {
  const CommitStepTest test = commit_step_test();
  const std::size_t step_fields = test.fields > 0 ? test.fields : kCommitStepFields;
  int committed = 0;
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
    for (std::size_t n = 0; at < sent.size() && n < step_fields; ++n, ++at) {
      if (n % 64 == 63 && runtime::clock().monotonic() >= until) break;
      const SentField& f = sent[at];
      TV_TRY(store::execute(g.conn(),
                            "DELETE FROM sync_outbox WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4 "
                            "AND ts <= ?5",
                            account_id, f.kind, f.key, f.field, f.ts));
    }
    TV_TRY(tx.commit());
    if (test.kill_after > 0 && ++committed == test.kill_after) std::raise(SIGKILL);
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
    collected = TV_TRY(collect_sync_entry_in_steps(store, account_id, true, created));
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
