/*
 * Ties local objects to record keys and keeps the rows stored under those keys consistent. Binding
 * follows the offered key's aliases, links the object, then sets each local field against the
 * stored one by the shared winner rule; winning values are stored and queued. When an object turns
 * out to have two keys, the second is folded into the first and its fields move by the same rule.
 * A batch path produces the rows for keys that have none yet, without looking anything up, so its
 * caller must know that first.
 */
#include "statesync/keys.h"

#include <set>

#include <nlohmann/json.hpp>

#include "imap/imap_utf7.h"
#include "statesync/device.h"
#include "statesync/field_check.h"
#include "statesync/ticket_capture.h"

namespace torvelle::statesync {

bool sync_field_wins(std::string_view dev, std::int64_t ts, const Json& value, const std::optional<SyncFieldRow>& stored) {
  // The conditional yields a plain pointer, so this picks the pointer overload instead of calling
  // itself.
  return sync_field_wins(dev, ts, value, stored ? &*stored : nullptr);
}

bool sync_field_wins(std::string_view dev, std::int64_t ts, const Json& value, const SyncFieldRow* stored) {
  if (!stored) return true;
  if (ts != stored->ts) return ts > stored->ts;
  if (dev != stored->dev) return dev > std::string_view(stored->dev);
  return sync_json_text(value) > sync_json_text(stored->value);
}

Result<std::optional<std::string>> sync_entity_bind(SyncContext& ctx, std::string_view kind, std::string_view key,
                                                    std::int64_t local_id, const FieldMap& fields,
                                                    std::int64_t base_ms) {
  auto& conn = *ctx.conn;
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  auto existing = TV_TRY(sync_key_for_local(conn, account, kind, local_id));
  if (existing) {
    // Takes the unmapped account id, because sync_entity_alias applies sync_kind_account itself.
    // An object that already has a key returns just below, its `fields` neither compared nor
    // stamped.
    if (*existing != key) TV_TRY(sync_entity_alias(conn, ctx.account_id, kind, key, *existing, local_id));
    return existing;
  }
  // Follow the offered key's aliases; damaged data could make them circle, which ends the bind.
  std::string k(key);
  std::set<std::string> visited;
  while (true) {
    if (!visited.insert(k).second) return std::optional<std::string>();
    using Row = std::tuple<std::optional<std::int64_t>, std::optional<std::string>>;
    auto row = TV_TRY(store::query_optional<Row>(
        conn, "SELECT local_id, alias_of FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND key = ?3", account,
        kind, k));
    if (!row) break;
    const auto& [bound, alias] = *row;
    // Checked on each key along the chain, before anything is written, so a refused bind leaves
    // the tables as they were.
    if (bound && *bound != local_id) return std::optional<std::string>();
    // A row without an alias, or naming itself, ends the chain. If C is an alias of B and B of
    // nothing, offering C binds and returns B.
    if (!alias || *alias == k) break;
    k = *alias;
  }
  TV_TRY(sync_entity_link(conn, account, kind, k, local_id));

  auto stored_fields = TV_TRY(sync_fields_of_key(conn, account, kind, k));
  // A record deleted here and now bound again comes back to life on every computer.
  const SyncFieldRow* del = stored_field(stored_fields, "del");
  if (del && del->value == Json(true) && del->last && *del->last == Json(true)) {
    TV_TRY(sync_field_record_local(ctx, kind, k, "del", false));
    const SyncFieldRow* merged = stored_field(stored_fields, "merged");
    if (merged && !merged->value.is_null()) TV_TRY(sync_field_record_local(ctx, kind, k, "merged", nullptr));
    // The snapshot is read again because the calls above recorded new values. `del` and `merged`
    // point into the old one and must not be used after this.
    stored_fields = TV_TRY(sync_fields_of_key(conn, account, kind, k));
  }

  // Anything below 1 becomes 0, so such a value loses to every stored one with a positive stamp.
  const std::int64_t ts = base_ms < 1 ? 0 : base_ms;
  for (const auto& [name, value] : fields) {
    // What every reader would refuse is not offered to them.
    if (!sync_field_check(kind, name, value)) continue;
    const SyncFieldRow* stored = stored_field(stored_fields, name);
    // Compared as canonical text: an object built in its members' order is the stored value, not
    // a newer one to restamp at every bind.
    const bool is_default = sync_json_same(value, sync_field_default(kind, name));
    // With nothing stored, a default is left unwritten. With a stored row, a default never
    // replaces it, however new: stored at 100, a local value stamped 40 loses, one stamped 200
    // wins unless it is the default or the same value. In the losing cases the stored value and
    // stamp are not rewritten here; only the local value is passed on as applied.
    if (!stored) {
      if (is_default) continue;
    } else if (sync_json_same(stored->value, value) || is_default ||
               !sync_field_wins(ctx.device, ts, value, stored)) {
      TV_TRY(sync_field_mark_applied(conn, account, kind, k, name, value));
      continue;
    }
    TV_TRY(sync_field_put(conn, account, kind, k, name, value, ctx.device, ts, value));
    TV_TRY(sync_outbox_add(ctx, kind, k, name, ts, false));
  }
  return std::optional<std::string>(std::move(k));
}

namespace {

// A field's default and its text, made once per thread for each kind and field a capture keys:
// made for every field of every new object they were a tenth of a first capture's own work. The
// objects of a kind come with the same fields in the same order, so the entry after the last one
// found is looked at first.
struct DefaultOf {
  std::string kind, field;
  Json value;
  std::string text;
};
// The reference points into a vector that a later call may grow and move, so use it before calling
// again. `made.size()` stands for "not found".
const DefaultOf& default_of(std::string_view kind, std::string_view field) {
  thread_local std::vector<DefaultOf> made;
  thread_local std::size_t next = 0;
  auto is = [&](std::size_t i) { return made[i].field == field && made[i].kind == kind; };
  std::size_t at = next < made.size() && is(next) ? next : made.size();
  for (std::size_t i = 0; at == made.size() && i < made.size(); ++i) {
    if (is(i)) at = i;
  }
  if (at == made.size()) {
    Json value = sync_field_default(kind, field);
    std::string text = sync_json_text(value);
    made.push_back(DefaultOf{std::string(kind), std::string(field), std::move(value), std::move(text)});
  }
  // May equal the size, which the bounds check above catches. With three entries, after the third
  // `next` is 3, so the next object's first field is found by the scan at 0 and the second
  // directly at 1.
  next = at + 1;
  return made[at];
}

}  // namespace

void sync_new_key_rows(const SyncContext& ctx, SyncRowBatch& batch, std::string_view kind, std::string_view key,
                       const FieldMap& fields, std::int64_t base_ms) {
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  const std::int64_t ts = base_ms < 1 ? 0 : base_ms;
  for (const auto& [name, value] : fields) {
    if (!sync_field_check(kind, name, value)) continue;
    // sync_json_same with the default, the value's text made once for that and for the row.
    const DefaultOf& fallback = default_of(kind, name);
    // The cheap comparison comes first and spares making the text. The text comparison below still
    // catches a value that differs as Json but has the default's canonical text.
    if (value == fallback.value) continue;
    std::string text = sync_json_text(value);
    if (text == fallback.text) continue;
    // The text goes in twice, as the value and as the last one, just as the bind passes `value`
    // twice: the local object already holds it.
    batch.field(account, kind, key, name, text, ts, ctx.device, text);
    for (const std::int64_t to : sync_outbox_targets(ctx, kind, name, false)) batch.outbox(to, kind, key, name, ts);
  }
}

Result<bool> sync_keys_named(store::Connection& conn, std::int64_t account, std::string_view kind,
                             const std::vector<std::string_view>& keys) {
  if (keys.empty()) return false;
  // One JSON array is bound as a single parameter, so the statement is the same for any number of
  // keys. `dump` throws on invalid UTF-8, hence the requirement on the keys.
  Json list = Json::array();
  for (const auto k : keys) list.push_back(std::string(k));
  return store::query_one<bool>(
      conn,
      "SELECT EXISTS (SELECT 1 FROM json_each(?3) j WHERE EXISTS (SELECT 1 FROM sync_entities e WHERE e.account_id = ?1 "
      "AND e.kind = ?2 AND e.key = j.value) OR EXISTS (SELECT 1 FROM sync_fields f WHERE f.account_id = ?1 AND f.kind = "
      "?2 AND f.key = j.value))",
      account, kind, list.dump());
}

Result<bool> sync_merged_names_self(store::Connection& conn, std::int64_t account, std::string_view kind,
                                    std::string_view surviving, const Json& value) {
  if (!value.is_string()) return false;
  const auto& target = value.get_ref<const std::string&>();
  if (target == surviving) return true;
  // The target differs from `surviving` here, so a match means the lookup led from an alias to the
  // surviving key.
  auto entity = TV_TRY(sync_entity_get(conn, account, kind, target));
  return entity && entity->key == surviving;
}

// `alias` and `surviving` must differ, since the alias's fields are deleted at the end. The alias
// row is written before the fields move, so lookups made in the loop already see it.
Status sync_entity_alias(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                         std::string_view alias, std::string_view surviving, std::int64_t local_id) {
  const std::int64_t account = sync_kind_account(kind, account_id);
  TV_TRY(store::execute(conn,
                        "INSERT INTO sync_entities (account_id, kind, key, local_id, alias_of) VALUES (?1, ?2, ?3, ?4, "
                        "?5) ON CONFLICT (account_id, kind, key) DO UPDATE SET local_id = excluded.local_id, alias_of = "
                        "excluded.alias_of",
                        account, kind, alias, local_id, surviving));
  using Row = std::tuple<std::string, std::string, std::int64_t, std::string>;
  const auto rows = TV_TRY(store::query_all<Row>(
      conn, "SELECT field, value, ts, dev FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3", account,
      kind, alias));
  for (const auto& [field, text, ts, dev] : rows) {
    const Json value = sync_json_read(text);
    // The alias's own tombstone names the survivor: the alias row now says it.
    if (field == "merged" && TV_TRY(sync_merged_names_self(conn, account, kind, surviving, value))) continue;
    auto target = TV_TRY(sync_field_get(conn, account, kind, surviving, field));
    if (!target) {
      // Moved values keep their own device and stamp and are not queued here. The survivor had no
      // row, so the default stands as the last value; where it had one, its `last` is kept,
      // leaving the moved value distinguishable from it.
      TV_TRY(sync_field_put(conn, account, kind, surviving, field, value, dev, ts, sync_field_default(kind, field)));
    } else if (sync_field_wins(dev, ts, value, target)) {
      TV_TRY(sync_field_put(conn, account, kind, surviving, field, value, dev, ts, target->last));
    }
  }
  // Runs after the loop, when each field has moved, lost to the survivor's or been skipped as
  // self-naming.
  TV_TRY(store::execute(conn, "DELETE FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3", account,
                        kind, alias));
  TV_TRY(store::execute(conn, "DELETE FROM sync_outbox WHERE kind = ?1 AND key = ?2", kind, alias));
  // Older aliases of the absorbed key are pointed straight at the survivor: with X leading to B,
  // folding B into A makes X lead to A.
  TV_TRY(store::execute(conn,
                        "UPDATE sync_entities SET alias_of = ?4 WHERE account_id = ?1 AND kind = ?2 AND alias_of = ?3",
                        account, kind, alias, surviving));
  if (kind == "t") {
    // The absorbed key itself joins the references, ahead of those it had collected, so the
    // survivor takes over both.
    std::vector<std::string> refs{std::string(alias)};
    for (auto& r : TV_TRY(ticket_refs_get(conn, account, alias))) refs.push_back(std::move(r));
    TV_TRY(ticket_refs_merge(conn, account, surviving, refs));
  }
  return {};
}

Result<std::vector<std::string>> sync_entities_unbound(store::Connection& conn, std::int64_t account_id,
                                                       std::string_view kind) {
  return store::query_all<std::string>(conn,
                                       "SELECT key FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND local_id "
                                       "IS NULL AND alias_of IS NULL ORDER BY key",
                                       account_id, kind);
}

std::string new_record_key() {
  std::string hex = random_hex(16);
  hex[12] = '4';
  static constexpr char kVariant[] = "89ab";
  const char c = hex[16];
  const int nibble = c <= '9' ? c - '0' : c - 'a' + 10;
  // Keeps the digit's low two bits and sets the variant: 'e' is 14, 14 & 3 is 2, giving 'a'.
  // Positions 12 and 16 count hex digits only, so both are set before the dashes go in.
  hex[16] = kVariant[nibble & 3];
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return out;
}

Result<std::string> template_shortcut_text(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                           std::string_view key) {
  const Json v = TV_TRY(sync_field_get_or_default(conn, account_id, kind, key, "shortcut"));
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Without a move path the first element is already a source, so position alone does not tell them
// apart.
std::vector<std::string> rule_missing_paths(const mail::RuleMissing& missing) {
  std::vector<std::string> out;
  if (missing.move) out.push_back(*missing.move);
  out.insert(out.end(), missing.sources.begin(), missing.sources.end());
  return out;
}

std::vector<std::string> decode_folder_paths(std::vector<std::string> paths) {
  for (auto& p : paths) p = imap::imap_utf7_decode(p);
  return paths;
}

}  // namespace torvelle::statesync
