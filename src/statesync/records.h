// The state-sync record store: one row per synced field (value, hybrid-clock stamp, device, the
// local value as last applied or compared), the binding of sync keys to local objects, the outbox of
// fields still to be written to an account's sync folder, and the context of one capture or merge
// run. Every operation runs on the connection of a caller that holds the Store lock for the whole
// run; nothing here locks or opens a transaction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "runtime/clock.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

// Category bits of the record kinds.
inline constexpr std::uint8_t kCatTickets = 1;
inline constexpr std::uint8_t kCatVip = 2;
inline constexpr std::uint8_t kCatRules = 4;
inline constexpr std::uint8_t kCatOther = 8;
inline constexpr std::uint8_t kCatKnowledge = 16;

// Bits of SyncContext::changed.
inline constexpr std::uint8_t kChangedKnowledge = 1;
inline constexpr std::uint8_t kChangedTemplates = 2;
inline constexpr std::uint8_t kChangedFolderAi = 4;
inline constexpr std::uint8_t kChangedTicketRules = 8;

// One object's synced values, ordered by field name (byte order).
using FieldMap = std::map<std::string, Json>;

// A rejected synced mail rule, kept for the diagnostics.
struct RuleProblem {
  std::string key;
  std::string rule;
  std::string reason;
  std::int64_t at = 0;
  bool operator==(const RuleProblem&) const = default;
};

// A group of incoming fields this computer could not apply (a refusal or a constraint of the
// local tables), for the diagnostics.
struct Failure {
  std::string key;
  std::string subject;
  std::string reason;
};

// A merge that runs in chunks, each its own transaction under its own Store hold, offers a break
// between two objects; the merge calls it only where no statement of its own is still stepping and
// no savepoint is open. Between chunks other callers may write: `disturbed` tells, from the change
// counter, that one of them changed what the capture reads since the merge began.
class MergeChunks {
 public:
  virtual ~MergeChunks() = default;
  // True when the chunk ended here and a new one began. A chunk that ends runs `before_end` first.
  virtual Result<bool> point() = 0;
  // What is left of the chunk's time, on the process clock (zero or less once it is spent): a step
  // that handles many objects at once takes no more of them than fit in it.
  virtual runtime::Clock::Duration left() const = 0;
  bool disturbed = false;
  // Set by a step that gathers rows over many objects and writes them a few statements at a
  // time: the rows gathered so far are written inside the chunk that compared them.
  std::function<Status()> before_end;
};

// The contacts' ids by e-mail key, read once for the lookups of one merge: a lookup by key in SQL
// reads every contact, as no index holds the key, and a join looks one up for every ticket.
// Contacts added later (above max_id) are read as they appear; the merge forgets the rest when it
// deletes a contact, or when another caller wrote between two of its chunks.
struct ClientEmailIds {
  bool read = false;
  std::int64_t max_id = 0;
  std::unordered_map<std::string, std::int64_t> ids;
};

struct SyncContext {
  store::Connection* conn = nullptr;
  // Set for a merge in chunks; none for one transaction of the caller's.
  MergeChunks* chunks = nullptr;
  std::int64_t account_id = 0;
  std::string device;
  std::vector<std::int64_t> ticket_accounts;
  std::vector<std::int64_t> knowledge_accounts;
  std::vector<std::int64_t> rule_accounts;
  std::set<std::int64_t> no_vip_accounts;
  std::vector<RuleProblem> pending;
  std::vector<Failure> failures;
  std::set<std::int64_t> seen;
  std::int64_t clock = 0;
  std::int64_t now_ms = 0;
  bool sync_tickets = true;
  bool sync_rules = false;
  bool sync_knowledge = false;
  std::uint8_t changed = 0;
  ClientEmailIds client_emails;
};

// A break of a merge in chunks; nothing when the merge is one transaction.
inline Result<bool> sync_chunk_point(SyncContext& ctx) { return ctx.chunks ? ctx.chunks->point() : Result<bool>(false); }

// Local ids from `first` to `last`, both included.
struct IdRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct SyncFieldRow {
  Json value;
  std::int64_t ts = 0;
  std::string dev;
  std::optional<Json> last;
};

struct SyncEntityRef {
  std::optional<std::int64_t> local_id;
  std::string key;
};

// The canonical text of a synced value: compact, object members in ascending byte order at every
// depth, integers apart from doubles, doubles in their shortest round-trip form. Invalid UTF-8 in
// a string or a key is written as U+FFFD, so equal values always give equal text and the writer
// never fails.
std::string sync_json_text(const Json& value);
// True when the two values are the same record value: equal as held, or with the same canonical
// text, so that an object built in its members' order equals the stored one in ascending order.
bool sync_json_same(const Json& a, const Json& b);
// A stored value or last read back: text that is not one JSON value (or has more after it) is null.
Json sync_json_read(std::string_view text);
// sync_json_text(sync_json_read(text)), without the read where the text is plainly canonical
// already (a literal, an integer, a string that needs no escape): most stored texts are.
std::string sync_json_text_of(std::string_view text);

// "c", "co", "kp", "rp" and "tr" belong to the profile and are stored under account 0.
bool sync_kind_profile_wide(std::string_view kind);
// The account a kind's rows are stored under in a run of `account_id`.
inline std::int64_t sync_kind_account(std::string_view kind, std::int64_t account_id) {
  return sync_kind_profile_wide(kind) ? 0 : account_id;
}
std::uint8_t sync_kind_category(std::string_view kind);
// The value a field has when nothing is recorded for it.
Json sync_field_default(std::string_view kind, std::string_view field);

// Trim, then Unicode lower-case: the one form of an e-mail address as a contact's key and as a
// ticket's "client", here and on every other device.
std::string sync_email_key(std::string_view address);
// Makes the SQL function sync_email_key(text) on the connection, for lookups in the same form.
Status sync_email_key_register(store::Connection& conn);
// The contact of lowest id whose address has this key (see sync_email_key), from the run's
// ClientEmailIds.
Result<std::optional<std::int64_t>> sync_client_by_email_key(SyncContext& ctx, std::string_view key);

// Category lists of mail rules: lower-cased byte order, then the texts as they are.
bool text_list_order(std::string_view a, std::string_view b);
bool text_lists_same(const std::vector<std::string>& a, const std::vector<std::string>& b);

Result<SyncContext> sync_context_open(store::Connection& conn, std::int64_t account_id, std::int64_t now_ms);

Result<std::optional<SyncFieldRow>> sync_field_get(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view kind, std::string_view key,
                                                   std::string_view field);
// Every stored field of one key, by name: one read where all of an object's fields are looked at,
// instead of one per field.
using StoredFields = std::map<std::string, SyncFieldRow, std::less<>>;
Result<StoredFields> sync_fields_of_key(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                        std::string_view key);
// The row of one field in such a read, or null.
const SyncFieldRow* stored_field(const StoredFields& stored, std::string_view field);
// The stored value, or the field's default without a row.
Result<Json> sync_field_get_or_default(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                       std::string_view key, std::string_view field);
Status sync_field_put(store::Connection& conn, std::int64_t account_id, std::string_view kind, std::string_view key,
                      std::string_view field, const Json& value, std::string_view dev, std::int64_t ts,
                      const std::optional<Json>& last);
// Sets last of one field; no row changes nothing.
Status sync_field_mark_applied(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                               std::string_view key, std::string_view field, const Json& value);
// A local object just made for a waiting key (from what its record carries, or in its default
// state): each of the key's fields takes what the object holds now as its last, the value the
// next comparison starts from, so an edit made before the apply is told from the incoming value
// (by the capture after a cut merge, or between two of its chunks). "ext" is left alone: its
// local form is read back from the stored value.
Status sync_fields_mark_made(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                             std::string_view key, const FieldMap& made);
// Stamps a value changed on this computer and queues it for the folders that carry it. The stamp
// is above the clock, the wall clock and the stamp of the value it replaces, so it outranks that
// value even when it came from a device whose clock runs ahead; that last raise is bounded to one
// day past the wall clock, the bound incoming values have too. No stamp passes the latest one
// readers take.
Status sync_field_record_local(SyncContext& ctx, std::string_view kind, std::string_view key, std::string_view field,
                               const Json& value);

// The stamp sync_field_record_local gives a value changed here whose stored stamp is `stored`
// (none without a row), the clock raised as there.
std::int64_t sync_local_stamp(SyncContext& ctx, std::optional<std::int64_t> stored);

Status sync_outbox_add(SyncContext& ctx, std::string_view kind, std::string_view key, std::string_view field,
                       std::int64_t ts, bool skip_self);
// The accounts whose queues sync_outbox_add puts the field in.
std::vector<std::int64_t> sync_outbox_targets(const SyncContext& ctx, std::string_view kind, std::string_view field,
                                              bool skip_self);

// "(?,?,?),(?,?,?)": `rows` groups of `columns` parameters.
std::string sync_value_rows(std::size_t rows, std::size_t columns);
// Writes `rows` by `head`, groups of `columns` parameters and `tail`, in pieces of 64, 8 and 1
// rows: three statement texts per table stay in the connection's cache, where a text per piece
// size would push the merge's own statements out. `bind(statement, first, row)` binds a row's
// parameters from the first one given.
template <class Row, class Bind>
Status sync_write_rows(store::Connection& conn, const std::vector<Row>& rows, std::string_view head,
                       std::string_view tail, std::size_t columns, Bind bind) {
  static constexpr std::size_t kPieces[] = {64, 8, 1};
  std::size_t at = 0;
  for (const std::size_t piece : kPieces) {
    if (rows.size() - at < piece) continue;
    const std::string sql = std::string(head) + sync_value_rows(piece, columns) + std::string(tail);
    auto st = TV_TRY(conn.prepare_cached(sql));
    while (rows.size() - at >= piece) {
      for (std::size_t r = 0; r < piece; ++r) bind(st, static_cast<int>(r * columns) + 1, rows[at + r]);
      TV_TRY(st.run());
      at += piece;
    }
  }
  return {};
}

// Rows of the record store written as a few statements of many rows each, for the objects of a
// range keyed at once or the records of a merge taken together: a statement per row was most of a
// first capture's time. Each table's rows go in in the order given, with what the one-row writes
// do on a conflict (fields and queue rows replaced, references kept); a key row must be new.
class SyncRowBatch {
 public:
  void entity(std::int64_t account, std::string_view kind, std::string_view key, std::int64_t local_id,
              std::string refs);
  // A key row of no local object, waiting for one since `since`; written after the bound ones.
  void waiting_entity(std::int64_t account, std::string_view kind, std::string_view key, std::int64_t since);
  // The references of an existing ticket key row replaced (one change per key in a batch), after
  // the key rows.
  void ticket_refs(std::int64_t account, std::string_view key, std::string refs);
  void field(std::int64_t account, std::string_view kind, std::string_view key, std::string_view field,
             std::string value, std::int64_t ts, std::string_view dev, std::optional<std::string> last);
  void outbox(std::int64_t account, std::string_view kind, std::string_view key, std::string_view field,
              std::int64_t ts);
  void ref(std::int64_t account, std::string_view ref, std::string_view key);
  // The key a note or a company is bound to, in its own row (as sync_entity_link writes it).
  void note_key(std::int64_t note_id, std::string_view key);
  void company_key(std::int64_t company_id, std::string_view key);
  // Writes every row held and forgets them.
  Status write(store::Connection& conn);

 private:
  struct Entity {
    std::int64_t account;
    std::string kind, key;
    std::int64_t local_id;
    std::string refs;
  };
  struct Field {
    std::int64_t account;
    std::string kind, key, field, value;
    std::int64_t ts;
    std::string dev;
    std::optional<std::string> last;
  };
  struct Outbox {
    std::int64_t account;
    std::string kind, key, field;
    std::int64_t ts;
  };
  struct Ref {
    std::int64_t account;
    std::string ref, key;
  };
  struct Waiting {
    std::int64_t account;
    std::string kind, key;
    std::int64_t since;
  };
  struct TicketRefs {
    std::int64_t account;
    std::string key, refs;
  };
  std::vector<Entity> entities_;
  std::vector<Waiting> waiting_;
  std::vector<TicketRefs> ticket_refs_;
  std::vector<Field> fields_;
  std::vector<Outbox> outbox_;
  struct LocalKey {
    std::int64_t id;
    std::string key;
  };
  std::vector<Ref> refs_;
  std::vector<LocalKey> note_keys_;
  std::vector<LocalKey> company_keys_;
};

Result<std::optional<std::string>> sync_key_for_local(store::Connection& conn, std::int64_t account_id,
                                                      std::string_view kind, std::int64_t local_id);
Result<std::optional<SyncEntityRef>> sync_entity_get(store::Connection& conn, std::int64_t account_id,
                                                     std::string_view kind, std::string_view key);
// Binds the key to a local object (a new row, or the local id of an existing one).
Status sync_entity_link(store::Connection& conn, std::int64_t account_id, std::string_view kind, std::string_view key,
                        std::int64_t local_id);
// The local object is gone: its rows keep their fields with local_id NULL.
Status sync_entity_unlink(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                          std::int64_t local_id);

Result<bool> ticket_exists(store::Connection& conn, std::int64_t ticket_id);

// A statement that reads every object (its filter parameter bound to NULL) or only one: for one,
// "?N IS NULL OR " is dropped from the text so that the filter can use the table's index.
std::string sql_for_one(std::string_view sql);
#define SYNC_SQL_ONE_OR_ALL(one, sql)                                              \
  ([](bool one_) -> const std::string& {                                           \
    static const std::string all_(sql);                                            \
    static const std::string single_ = ::torvelle::statesync::sql_for_one(all_);   \
    return one_ ? single_ : all_;                                                  \
  }(one))

// Saturating addition of signed 64-bit milliseconds.
std::int64_t ms_add(std::int64_t a, std::int64_t b);

}  // namespace torvelle::statesync
