/*
 * Reads and writes the rows that statesync keeps per account, kind and key: key rows bound to
 * local objects, stamped field values, and a queue of fields to send. Values go in as canonical
 * JSON text and are parsed again on the way out, so equal values can be compared as text.
 * sync_context_open gathers one run's switches, account lists, device and clock into a
 * SyncContext, and the stamping and queueing functions then read it and advance its clock. A local
 * edit flows through sync_field_record_local, which takes a stamp, stores the field and queues it
 * for its target accounts. A merge gathers rows in SyncRowBatch instead, and nothing reaches the
 * tables until its write() runs.
 */
#include "statesync/records.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>

#include "lib/json.h"
#include "lib/unicode.h"
#include "statesync/device.h"
#include "statesync/transport/entry.h"

namespace torvelle::statesync {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// How far ahead of this computer's time a stored stamp may pull the run's clock in
// sync_local_stamp.
constexpr std::int64_t kRecordDayMs = 86'400'000;

// Strings and keys made valid UTF-8 and every object's members put in byte order, so that dump()
// can neither throw nor give two texts for one value.
Json canonical(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      if (unicode::is_valid_utf8(s)) return value;
      return Json(unicode::to_valid_utf8(s));
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& v : value) out.push_back(canonical(v));
      return out;
    }
    case Json::value_t::object: {
      // The map sorts by bytes and holds pointers, so a member is copied only once, when its
      // canonical form is built. The pointers stay good because the value is not changed
      // meanwhile.
      std::map<std::string, const Json*> members;
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& k = it.key();
        // Of two keys that become equal once repaired, the first one read stays.
        members.emplace(unicode::is_valid_utf8(k) ? k : unicode::to_valid_utf8(k), &it.value());
      }
      Json out = Json::object();
      for (const auto& [k, v] : members) out[k] = canonical(*v);
      return out;
    }
    // A discarded value is what a failed parse leaves behind. It has no JSON text of its own, so
    // it is written as null, which is also what sync_json_read returns for broken text.
    case Json::value_t::discarded:
      return Json(nullptr);
    default:
      return value;
  }
}

// The SQL face of sync_email_key, so that a query and the C++ code fold an address in the same
// way. NULL stays NULL and does not become the key of an empty address.
void sql_email_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text is asked for before its length: sqlite3_value_text may convert the value to UTF-8,
  // and sqlite3_value_bytes then gives the size of that converted text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  const std::string key = sync_email_key(std::string_view(text ? text : "", text ? static_cast<std::size_t>(n) : 0));
  // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because key is destroyed when
  // this function returns.
  sqlite3_result_text(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

Result<std::vector<std::int64_t>> account_list(store::Connection& conn, std::string_view sql) {
  return store::query_all<std::int64_t>(conn, sql);
}

// Appends the account unless it is listed already, so that a change is not queued twice for it.
void add_self(std::vector<std::int64_t>& list, std::int64_t account) {
  if (std::find(list.begin(), list.end(), account) == list.end()) list.push_back(account);
}

}  // namespace

// Adds without wrapping round: a sum out of range stops at the nearest limit. Overflow needs both
// numbers to have the same sign, so the sign of b alone tells which limit was passed. The largest
// value plus 1 stays the largest value, where a wrapped sum would turn into a very old stamp.
std::int64_t ms_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Turns a query with optional filters into one for a given value: "(?1 IS NULL OR id = ?1)"
// becomes "(id = ?1)". The result no longer lets a NULL parameter mean "all rows", so the
// parameter must be bound to a value. Only ?1 to ?9 are recognised; in "?12 IS NULL OR " the
// character two places back is "1", not "?", and the text stays.
std::string sql_for_one(std::string_view sql) {
  static constexpr std::string_view kOr = " IS NULL OR ";
  std::string out(sql);
  for (std::size_t at = out.find(kOr); at != std::string::npos; at = out.find(kOr, at)) {
    // "?N IS NULL OR " goes; any other "IS NULL OR" stays.
    if (at >= 2 && out[at - 2] == '?' && out[at - 1] >= '1' && out[at - 1] <= '9') {
      out.erase(at - 2, 2 + kOr.size());
      // The erased piece began two characters before the match, so the search goes on from there.
      // The check that at is at least 2 keeps this from going below zero.
      at -= 2;
    } else {
      at += 1;
    }
  }
  return out;
}

std::string sync_json_text(const Json& value) {
  // Only containers, strings with bad bytes and a discarded value differ from their canonical
  // form; the rest is written as it is, without the copy (most of the values a capture writes).
  switch (value.type()) {
    case Json::value_t::object:
    case Json::value_t::array:
    case Json::value_t::discarded:
      return canonical(value).dump();
    case Json::value_t::string:
      if (!unicode::is_valid_utf8(value.get_ref<const std::string&>())) return canonical(value).dump();
      return value.dump();
    default:
      return value.dump();
  }
}

// The direct comparison is tried first because it needs no text. The texts then decide for values
// that differ only in what canonical() evens out, such as bad bytes in a string.
bool sync_json_same(const Json& a, const Json& b) { return a == b || sync_json_text(a) == sync_json_text(b); }

// Parses with exceptions turned off. Broken text reads as null, so a caller cannot tell it from a
// stored null.
Json sync_json_read(std::string_view text) {
  auto parsed = Json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return Json(nullptr);
  return parsed;
}

namespace {

// Tells whether a text is already exactly what sync_json_text would print for its value. It may
// say no to a text that is canonical, which only costs a parse; a wrong yes would give one value
// two texts. Containers and fractions are among those that get a no.
bool plainly_canonical(std::string_view text) {
  if (text == "null" || text == "true" || text == "false" || text == "0") return true;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    const std::string_view inner = text.substr(1, text.size() - 2);
    for (const char c : inner) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
    return unicode::is_valid_utf8(inner);
  }
  // An integer as the writer prints it: no sign but minus, no leading zero, short enough to be
  // read back as the same 64-bit integer.
  const std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  // Eighteen digits fit a signed 64-bit integer, whose largest value has nineteen. "-5" passes;
  // "-0" and "007" fail on the leading zero, and a plain "0" was accepted above.
  if (digits.empty() || digits.size() > 18 || digits.front() == '0') return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Brings any JSON text into canonical form, skipping the parse for the simple ones. {"b":1, "a":2}
// comes back as {"a":2,"b":1}, and text that does not parse comes back as null.
std::string sync_json_text_of(std::string_view text) {
  if (plainly_canonical(text)) return std::string(text);
  return sync_json_text(sync_json_read(text));
}

// Kinds shared by the whole profile: sync_outbox_targets sends their changes to each account in
// the list of their category. The related "ka" and "ra" are absent here, so their changes stay
// with the account at hand.
bool sync_kind_profile_wide(std::string_view kind) {
  return kind == "c" || kind == "co" || kind == "kp" || kind == "rp" || kind == "tr";
}

// The category decides which of an account's switches governs a kind and which account list its
// changes go to. A kind not named here gets kCatOther, which both category_on and
// sync_outbox_targets treat like tickets.
std::uint8_t sync_kind_category(std::string_view kind) {
  if (kind == "t" || kind == "n" || kind == "c" || kind == "co" || kind == "ms") return kCatTickets;
  if (kind == "r" || kind == "sa" || kind == "tr") return kCatRules;
  if (kind == "kp" || kind == "ka" || kind == "rp" || kind == "ra" || kind == "fa") return kCatKnowledge;
  return kCatOther;
}

// The value a field stands for while it has no row. The merge also writes it as the last of a
// bound object's field that had no row, so a changed default alters what later looks like a local
// edit. A branch that does not know the field falls through to the shared names at the end, and
// then to null: "del" of kind "t" gives false, an unknown name gives null.
Json sync_field_default(std::string_view kind, std::string_view field) {
  auto any = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), field) != names.end();
  };
  if (kind == "t") {
    if (field == "status") return "new";
    if (field == "priority") return 0;
    if (any({"category", "summary", "tpl", "rmsg"})) return "";
    if (field == "fu_mute") return false;
  }
  if ((kind == "t" || kind == "c" || kind == "co") && field == "ext") return Json::object();
  if ((kind == "c" || kind == "co") && any({"name", "role", "phone", "notes", "tax_id", "address", "website"})) return "";
  if (kind == "co" && field == "domains") return Json::array();
  if (kind == "n") {
    if (any({"text", "author", "ticket", "origin"})) return "";
    if (field == "at") return 0;
  }
  if (kind == "r") {
    if (field == "pos") return 0;
    if (any({"cats", "sources"})) return Json::array();
    if (field == "pattern") return "";
    if (any({"flag", "ticket"})) return false;
  }
  if (kind == "tr") {
    if (any({"on", "all"})) return true;
    if (field == "pos") return 0;
    if (field == "name") return "";
    if (field == "acts") return Json::object();
    if (field == "conds") return Json::array();
  }
  if ((kind == "kp" || kind == "ka") && any({"title", "body"})) return "";
  if (kind == "fa" && field == "text") return "";
  if (kind == "rp" || kind == "ra") {
    if (any({"name", "body", "shortcut"})) return "";
    if (field == "pos") return 0;
  }
  if (any({"vip", "del", "added", "ignored"})) return false;
  return nullptr;
}

std::string sync_email_key(std::string_view address) { return unicode::to_lower(unicode::trim(address)); }

// Functions belong to a connection in SQLite, so this must run on each connection before a query
// there uses sync_email_key. The deterministic flag holds because the result depends on the
// argument alone, and it lets SQLite use the function in an index.
Status sync_email_key_register(store::Connection& conn) {
  return store::function_register_once(conn, "sync_email_key", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, sql_email_key);
}

// Finds the contact with the lowest id for an address key, through a map kept in the context so
// that a run does not read all contacts for each lookup. The key must already have the form
// sync_email_key gives, as it is compared unchanged. Each call reads only contacts with ids above
// the last one seen, then checks a hit against the table before trusting it.
Result<std::optional<std::int64_t>> sync_client_by_email_key(SyncContext& ctx, std::string_view key) {
  auto& conn = *ctx.conn;
  auto& known = ctx.client_emails;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto top = TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(max(id), 0) FROM clients"));
    // A highest id below the remembered one means that contacts at the end were deleted and their
    // ids may be given out again, so the map starts afresh.
    if (!known.read || top < known.max_id) known = ClientEmailIds{true, 0, {}};
    if (top > known.max_id) {
      // In id order, so that the first id met for a key is its lowest.
      auto st = TV_TRY(conn.prepare_cached("SELECT id, email FROM clients WHERE id > ?1 ORDER BY id"));
      st.bind(1, known.max_id);
      while (TV_TRY(st.step())) known.ids.emplace(sync_email_key(st.column_text(1)), st.column_int64(0));
      known.max_id = top;
    }
    auto it = known.ids.find(std::string(key));
    if (it == known.ids.end()) return std::optional<std::int64_t>();
    // A contact deleted since it was read, or one whose id was given again, is read again.
    auto email = TV_TRY(store::query_optional<std::string>(conn, "SELECT email FROM clients WHERE id = ?1", it->second));
    if (email && sync_email_key(*email) == key) return std::optional<std::int64_t>(it->second);
    // The hit was out of date. Clearing the flag makes the second attempt rebuild the whole map,
    // which also finds another contact with the same address that the stale entry had hidden.
    known.read = false;
  }
  return std::optional<std::int64_t>();
}

// Orders without regard to case, then by bytes where only case differs: "Alpha" comes before
// "alpha", and both before "Beta". The second step keeps the order of such pairs from depending on
// how the list arrived.
bool text_list_order(std::string_view a, std::string_view b) {
  const auto la = unicode::to_lower(a);
  const auto lb = unicode::to_lower(b);
  if (la != lb) return la < lb;
  return a < b;
}

// Compares place by place, ignoring case. {"a","b"} and {"B","A"} count as different, so lists
// whose order carries no meaning have to be sorted alike first.
bool text_lists_same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (unicode::to_lower(a[i]) != unicode::to_lower(b[i])) return false;
  }
  return true;
}

// Builds the state of one run. The lists are read once here, so a switch changed in sync_accounts
// later is not seen by this context.
Result<SyncContext> sync_context_open(store::Connection& conn, std::int64_t account_id, std::int64_t now_ms) {
  SyncContext ctx;
  ctx.conn = &conn;
  ctx.account_id = account_id;
  ctx.now_ms = now_ms;
  auto flags = TV_TRY((store::query_optional<std::tuple<bool, bool, bool>>(
      conn, "SELECT sync_tickets, sync_rules, sync_knowledge FROM sync_accounts WHERE account_id = ?1", account_id)));
  // An account without a row keeps the defaults SyncContext was made with.
  if (flags) std::tie(ctx.sync_tickets, ctx.sync_rules, ctx.sync_knowledge) = *flags;
  ctx.ticket_accounts =
      TV_TRY(account_list(conn, "SELECT account_id FROM sync_accounts WHERE enabled = 1 AND sync_tickets = 1"));
  ctx.knowledge_accounts =
      TV_TRY(account_list(conn, "SELECT account_id FROM sync_accounts WHERE enabled = 1 AND sync_knowledge = 1"));
  ctx.rule_accounts =
      TV_TRY(account_list(conn, "SELECT account_id FROM sync_accounts WHERE enabled = 1 AND sync_rules = 1"));
  // The queries list enabled accounts only, so the account of this run is added by hand in case it
  // is not enabled. For knowledge and rules it must also have a row of its own; for tickets the
  // switch is enough.
  if (ctx.sync_tickets) add_self(ctx.ticket_accounts, account_id);
  if (flags && ctx.sync_knowledge) add_self(ctx.knowledge_accounts, account_id);
  if (flags && ctx.sync_rules) add_self(ctx.rule_accounts, account_id);
  for (auto id : TV_TRY(account_list(conn, "SELECT account_id FROM sync_accounts WHERE sync_vip = 0"))) {
    ctx.no_vip_accounts.insert(id);
  }
  ctx.device = TV_TRY(statesync_device_id(conn));
  // The run works on this copy of the clock: sync_local_stamp and the merge advance ctx.clock and
  // leave the stored one as it was.
  ctx.clock = TV_TRY(statesync_hlc_get(conn));
  return ctx;
}

// No result means the field has no row, which differs from a row whose value is null. Likewise
// last stays unset for SQL NULL, while the stored text "null" gives it a JSON null.
Result<std::optional<SyncFieldRow>> sync_field_get(store::Connection& conn, std::int64_t account_id,
                                                   std::string_view kind, std::string_view key,
                                                   std::string_view field) {
  using Row = std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn, "SELECT value, ts, dev, last FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
      account_id, kind, key, field));
  if (!row) return std::optional<SyncFieldRow>();
  SyncFieldRow out;
  out.value = sync_json_read(std::get<0>(*row));
  out.ts = std::get<1>(*row);
  out.dev = std::move(std::get<2>(*row));
  if (std::get<3>(*row)) out.last = sync_json_read(*std::get<3>(*row));
  return std::optional<SyncFieldRow>(std::move(out));
}

// Reads all fields of a key in one statement, for callers that would otherwise run sync_field_get
// for each. The rows are read by the same rules.
Result<StoredFields> sync_fields_of_key(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                        std::string_view key) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT field, value, ts, dev, last FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3"));
  st.bind_all(account_id, kind, key);
  StoredFields out;
  while (TV_TRY(st.step())) {
    SyncFieldRow row;
    row.value = sync_json_read(st.column_text(1));
    row.ts = st.column_int64(2);
    row.dev = std::string(st.column_text(3));
    if (!st.column_is_null(4)) row.last = sync_json_read(st.column_text(4));
    out.emplace(std::string(st.column_text(0)), std::move(row));
  }
  return out;
}

// The pointer leads into the map itself and is good only as long as that entry stays there.
const SyncFieldRow* stored_field(const StoredFields& stored, std::string_view field) {
  auto it = stored.find(field);
  return it == stored.end() ? nullptr : &it->second;
}

// The default stands in only for a missing row. A row holding null, or text that does not parse,
// gives null.
Result<Json> sync_field_get_or_default(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                       std::string_view key, std::string_view field) {
  auto text = TV_TRY(store::query_optional<std::string>(
      conn, "SELECT value FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
      account_id, kind, key, field));
  if (!text) return sync_field_default(kind, field);
  return sync_json_read(*text);
}

// Overwrites whatever is stored without looking at the stamps, so the caller must have settled
// that the new value wins. The last is replaced too: passing none sets it to NULL and forgets the
// earlier one.
Status sync_field_put(store::Connection& conn, std::int64_t account_id, std::string_view kind, std::string_view key,
                      std::string_view field, const Json& value, std::string_view dev, std::int64_t ts,
                      const std::optional<Json>& last) {
  std::optional<std::string> last_text;
  if (last) last_text = sync_json_text(*last);
  TV_TRY(store::execute(conn,
                        "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) VALUES (?1, ?2, "
                        "?3, ?4, ?5, ?6, ?7, ?8)\n         ON CONFLICT (account_id, kind, key, field) DO UPDATE SET value "
                        "= excluded.value, ts = excluded.ts, dev = excluded.dev, last = excluded.last",
                        account_id, kind, key, field, sync_json_text(value), ts, dev, last_text));
  return {};
}

// Changes only last, leaving value, stamp and device alone, so marking a field does not make it
// look newly edited. Without a row nothing happens.
Status sync_field_mark_applied(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                               std::string_view key, std::string_view field, const Json& value) {
  TV_TRY(store::execute(
      conn, "UPDATE sync_fields SET last = ?5 WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
      account_id, kind, key, field, sync_json_text(value)));
  return {};
}

// Does the work of sync_field_mark_applied for many fields of one key in a single statement. Names
// in made that have no row are passed over.
Status sync_fields_mark_made(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                             std::string_view key, const FieldMap& made) {
  Json texts = Json::object();
  for (const auto& [name, value] : made) {
    // Each value goes in as a string holding its JSON text, because json_each unwraps one level. A
    // status "new" is stored in the list as "\"new\"" and comes out with its quotes, the form last
    // is kept in; put in directly, it would come out bare.
    if (name != "ext") texts[name] = sync_json_text(value);
  }
  if (texts.empty()) return {};
  TV_TRY(store::execute(conn,
                        "UPDATE sync_fields SET last = j.value FROM json_each(?4) AS j WHERE sync_fields.account_id = "
                        "?1 AND sync_fields.kind = ?2 AND sync_fields.key = ?3 AND sync_fields.field = j.key",
                        account_id, kind, key, json_compact(texts)));
  return {};
}

// Gives a change made here a stamp above the run's clock and above the value it replaces. With the
// clock at 1000 and the time at 900 the stamp is 1001; with the time at 5000 it is 5000. If the
// stored stamp is then 7000, the result is 7001.
std::int64_t sync_local_stamp(SyncContext& ctx, std::optional<std::int64_t> stored) {
  std::int64_t ts = std::max(ms_add(ctx.clock, 1), ctx.now_ms);
  ctx.clock = ts;
  // A stored value from a device whose clock runs ahead can carry a stamp above ours; the change
  // made here must still outrank it, or the other devices would keep the old value.
  if (stored && *stored >= ts) {
    ts = ms_add(*stored, 1);
    // The clock follows the raised stamp by no more than a day past now. With a stored stamp three
    // days ahead, this one field goes beyond it, but later stamps for other fields do not start
    // from three days ahead.
    ctx.clock = std::max(ctx.clock, std::min(ts, ms_add(ctx.now_ms, kRecordDayMs)));
  }
  // Never past the latest stamp readers take, which they would refuse: at that bound the edit
  // keeps it, and the tie rule decides.
  return std::min(ts, kSyncMaxTs);
}

// Records an edit made on this computer. The stored stamp is read first because the new one must
// exceed it. The value is passed as last as well, since the local object already holds it and
// there is nothing left to apply.
Status sync_field_record_local(SyncContext& ctx, std::string_view kind, std::string_view key, std::string_view field,
                               const Json& value) {
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  auto stored = TV_TRY(store::query_optional<std::int64_t>(
      *ctx.conn, "SELECT ts FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4", account,
      kind, key, field));
  const std::int64_t ts = sync_local_stamp(ctx, stored);
  TV_TRY(sync_field_put(*ctx.conn, account, kind, key, field, value, ctx.device, ts, value));
  return sync_outbox_add(ctx, kind, key, field, ts, false);
}

// Queues one row per target account and field, holding the name and stamp but no value. A second
// change before sending only moves the stamp of the row already there.
Status sync_outbox_add(SyncContext& ctx, std::string_view kind, std::string_view key, std::string_view field,
                       std::int64_t ts, bool skip_self) {
  for (auto id : sync_outbox_targets(ctx, kind, field, skip_self)) {
    TV_TRY(store::execute(*ctx.conn,
                          "INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES (?1, ?2, ?3, ?4, ?5)\n     "
                          "            ON CONFLICT (account_id, kind, key, field) DO UPDATE SET ts = excluded.ts",
                          id, kind, key, field, ts));
  }
  return {};
}

// Picks the accounts a change is sent to. Say accounts 1, 2 and 3 sync tickets: a "c" record that
// arrived through 1 is relayed, with skip_self, to 2 and 3, while a "t" record that arrived there
// goes nowhere. A "t" edit made here under account 1 goes to 1 alone.
std::vector<std::int64_t> sync_outbox_targets(const SyncContext& ctx, std::string_view kind, std::string_view field,
                                              bool skip_self) {
  std::vector<std::int64_t> targets;
  if (sync_kind_profile_wide(kind) || ctx.account_id == 0) {
    const auto cat = sync_kind_category(kind);
    const auto& list = cat == kCatKnowledge ? ctx.knowledge_accounts
                       : cat == kCatRules   ? ctx.rule_accounts
                                            : ctx.ticket_accounts;
    for (auto id : list) {
      if (skip_self && id == ctx.account_id) continue;
      targets.push_back(id);
    }
  } else if (!skip_self) {
    targets.push_back(ctx.account_id);
  }
  if (kind == "c" && field == "vip") {
    // Accounts that turned this field off must not be sent it, even when they carry the rest of
    // the contact.
    std::erase_if(targets, [&](std::int64_t id) { return ctx.no_vip_accounts.contains(id); });
  }
  return targets;
}

// Builds the placeholders of a multi-row VALUES list: 2 rows of 3 columns give "(?,?,?),(?,?,?)".
// Zero rows give an empty text, which is no valid list.
std::string sync_value_rows(std::size_t rows, std::size_t columns) {
  std::string group = "(";
  for (std::size_t c = 0; c < columns; ++c) group += c ? ",?" : "?";
  group += ")";
  std::string out;
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) out += ",";
    out += group;
  }
  return out;
}

// The key must have no row yet and be gathered once only, since write() inserts it without a
// conflict clause.
void SyncRowBatch::entity(std::int64_t account, std::string_view kind, std::string_view key, std::int64_t local_id,
                          std::string refs) {
  entities_.push_back(Entity{account, std::string(kind), std::string(key), local_id, std::move(refs)});
}

// A key known here without a local object. The same rule holds as for entity(): the merge keeps it
// by noting the new row in its group at once, so a second record with that key finds it.
void SyncRowBatch::waiting_entity(std::int64_t account, std::string_view kind, std::string_view key,
                                  std::int64_t since) {
  waiting_.push_back(Waiting{account, std::string(kind), std::string(key), since});
}

void SyncRowBatch::ticket_refs(std::int64_t account, std::string_view key, std::string refs) {
  ticket_refs_.push_back(TicketRefs{account, std::string(key), std::move(refs)});
}

// The same field may be gathered again when a later record of a group beats an earlier one; the
// conflict clause in write() turns the repeat into an update.
void SyncRowBatch::field(std::int64_t account, std::string_view kind, std::string_view key, std::string_view field,
                         std::string value, std::int64_t ts, std::string_view dev, std::optional<std::string> last) {
  fields_.push_back(Field{account, std::string(kind), std::string(key), std::string(field), std::move(value), ts,
                          std::string(dev), std::move(last)});
}

void SyncRowBatch::outbox(std::int64_t account, std::string_view kind, std::string_view key, std::string_view field,
                          std::int64_t ts) {
  outbox_.push_back(Outbox{account, std::string(kind), std::string(key), std::string(field), ts});
}

void SyncRowBatch::ref(std::int64_t account, std::string_view ref, std::string_view key) {
  refs_.push_back(Ref{account, std::string(ref), std::string(key)});
}

void SyncRowBatch::note_key(std::int64_t note_id, std::string_view key) {
  note_keys_.push_back(LocalKey{note_id, std::string(key)});
}

void SyncRowBatch::company_key(std::int64_t company_id, std::string_view key) {
  company_keys_.push_back(LocalKey{company_id, std::string(key)});
}

// Writes the gathered lists table by table, and empties them only after the last one succeeded. If
// a statement fails, the lists remain filled and the earlier statements have already run, so
// undoing those is left to the caller's transaction.
Status SyncRowBatch::write(store::Connection& conn) {
  TV_TRY(sync_write_rows(conn, entities_, "INSERT INTO sync_entities (account_id, kind, key, local_id, refs) VALUES ", "", 5,
                    [](store::Statement& st, int first, const Entity& e) {
                      st.bind_from(first, e.account, e.kind, e.key, e.local_id, e.refs);
                    }));
  TV_TRY(sync_write_rows(conn, waiting_, "INSERT INTO sync_entities (account_id, kind, key, waiting_since) VALUES ", "", 4,
                    [](store::Statement& st, int first, const Waiting& w) {
                      st.bind_from(first, w.account, w.kind, w.key, w.since);
                    }));
  // Has to follow the two inserts: a ticket first met in this batch gets its row there, and its
  // references are then set by this update, which would find no row if it ran earlier. SQLite
  // names the columns of a VALUES list column1, column2 and so on.
  TV_TRY(sync_write_rows(conn, ticket_refs_, "UPDATE sync_entities SET refs = v.column3 FROM (VALUES ",
                    ") AS v WHERE sync_entities.account_id = v.column1 AND sync_entities.kind = 't' AND "
                    "sync_entities.key = v.column2",
                    3, [](store::Statement& st, int first, const TicketRefs& r) {
                      st.bind_from(first, r.account, r.key, r.refs);
                    }));
  TV_TRY(sync_write_rows(conn, fields_, "INSERT INTO sync_fields (account_id, kind, key, field, value, ts, dev, last) VALUES ",
                    " ON CONFLICT (account_id, kind, key, field) DO UPDATE SET value = excluded.value, ts = excluded.ts, "
                    "dev = excluded.dev, last = excluded.last",
                    8, [](store::Statement& st, int first, const Field& f) {
                      st.bind_from(first, f.account, f.kind, f.key, f.field, f.value, f.ts, f.dev, f.last);
                    }));
  TV_TRY(sync_write_rows(conn, outbox_, "INSERT INTO sync_outbox (account_id, kind, key, field, ts) VALUES ",
                    " ON CONFLICT (account_id, kind, key, field) DO UPDATE SET ts = excluded.ts", 5,
                    [](store::Statement& st, int first, const Outbox& o) {
                      st.bind_from(first, o.account, o.kind, o.key, o.field, o.ts);
                    }));
  TV_TRY(sync_write_rows(conn, refs_, "INSERT OR IGNORE INTO sync_refs (account_id, ref, key) VALUES ", "", 3,
                    [](store::Statement& st, int first, const Ref& r) { st.bind_from(first, r.account, r.ref, r.key); }));
  // IS NOT compares NULL like a value, so a note without a key receives one, while a note that has
  // this key already is not written again.
  TV_TRY(sync_write_rows(conn, note_keys_, "UPDATE notes SET sync_key = v.column2 FROM (VALUES ",
                    ") AS v WHERE notes.id = v.column1 AND notes.sync_key IS NOT v.column2", 2,
                    [](store::Statement& st, int first, const LocalKey& n) { st.bind_from(first, n.id, n.key); }));
  TV_TRY(sync_write_rows(conn, company_keys_, "UPDATE companies SET sync_key = v.column2 FROM (VALUES ",
                    ") AS v WHERE companies.id = v.column1 AND companies.sync_key IS NOT v.column2", 2,
                    [](store::Statement& st, int first, const LocalKey& n) { st.bind_from(first, n.id, n.key); }));
  entities_.clear();
  waiting_.clear();
  ticket_refs_.clear();
  fields_.clear();
  note_keys_.clear();
  company_keys_.clear();
  outbox_.clear();
  refs_.clear();
  return {};
}

// Rows that are aliases are left out because they can carry a local id too; the answer is the key
// the object goes by now.
Result<std::optional<std::string>> sync_key_for_local(store::Connection& conn, std::int64_t account_id,
                                                      std::string_view kind, std::int64_t local_id) {
  return store::query_optional<std::string>(
      conn,
      "SELECT key FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND local_id = ?3 AND alias_of IS NULL",
      account_id, kind, local_id);
}

// Follows an alias one step and no further. The key returned is the one that records and fields
// belong under, even if that key has no row itself.
Result<std::optional<SyncEntityRef>> sync_entity_get(store::Connection& conn, std::int64_t account_id,
                                                     std::string_view kind, std::string_view key) {
  using Row = std::tuple<std::optional<std::int64_t>, std::optional<std::string>>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn, "SELECT local_id, alias_of FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND key = ?3",
      account_id, kind, key));
  if (!row) return std::optional<SyncEntityRef>();
  auto& [local, alias] = *row;
  if (!alias) return std::optional<SyncEntityRef>(SyncEntityRef{local, std::string(key)});
  auto target = TV_TRY(store::query_optional<std::optional<std::int64_t>>(
      conn, "SELECT local_id FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND key = ?3", account_id, kind,
      *alias));
  // The target's binding comes first, then the alias row's own. If A is an alias of B and B is
  // bound to 7, the result is 7 with key B; if B has no row or no binding and A holds 5, it is 5
  // with key B.
  SyncEntityRef out{target && *target ? *target : local, *alias};
  return std::optional<SyncEntityRef>(std::move(out));
}

// Binds a key to a local object and makes it a plain key again: an alias is dropped and the
// waiting time ends. For the kinds in the list below, the object's own row is given the key as
// well.
Status sync_entity_link(store::Connection& conn, std::int64_t account_id, std::string_view kind, std::string_view key,
                        std::int64_t local_id) {
  // The closing WHERE leaves a row alone that already has this binding, no alias and no waiting
  // time.
  TV_TRY(store::execute(conn,
                        "INSERT INTO sync_entities (account_id, kind, key, local_id) VALUES (?1, ?2, ?3, ?4) ON "
                        "CONFLICT (account_id, kind, key) DO UPDATE SET local_id = excluded.local_id, alias_of = NULL, "
                        "waiting_since = NULL WHERE local_id IS NOT excluded.local_id OR alias_of IS NOT NULL OR "
                        "waiting_since IS NOT NULL",
                        account_id, kind, key, local_id));
  // The table is chosen from a fixed list, never from the kind text itself. A binding that is
  // already there writes nothing, so it counts as no change of what the capture reads.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kKeyColumns = {{
      {"r", "UPDATE rules SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"n", "UPDATE notes SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"co", "UPDATE companies SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"kp", "UPDATE knowledge SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"ka", "UPDATE knowledge SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"rp", "UPDATE reply_templates SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"ra", "UPDATE reply_templates SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
      {"tr", "UPDATE ticket_rules SET sync_key = ?2 WHERE id = ?1 AND sync_key IS NOT ?2"},
  }};
  // Kinds without an entry, such as "t" and "c", match nothing here and are bound through
  // sync_entities alone.
  for (const auto& [k, sql] : kKeyColumns) {
    if (k == kind) TV_TRY(store::execute(conn, sql, local_id, key));
  }
  return {};
}

// Takes the object away but leaves the key and its fields, so later records for it still find
// their row. If none of its fields was written here, bound_waiting_records then treats an
// unaliased key as waiting.
Status sync_entity_unlink(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                          std::int64_t local_id) {
  TV_TRY(store::execute(conn,
                        "UPDATE sync_entities SET local_id = NULL WHERE account_id = ?1 AND kind = ?2 AND local_id = ?3",
                        account_id, kind, local_id));
  return {};
}

// EXISTS yields a row holding 0 or 1 even for an unknown id, so query_one has a row to read in
// both cases.
Result<bool> ticket_exists(store::Connection& conn, std::int64_t ticket_id) {
  return store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM tickets WHERE id = ?1)", ticket_id);
}

}  // namespace torvelle::statesync
