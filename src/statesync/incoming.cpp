/*
 * Gives local rows to sync keys that have none, and keys to local entries that have none. The
 * creating passes share one path: list the unbound keys, read their stored fields with defaults,
 * insert the row, link it to the key, then read it back through the collectors and record those
 * values as what it was made with. Writes for a key run inside sync_key_step, so a local refusal
 * undoes the row and its link together and the loop goes on. A key that is skipped simply stays
 * unbound.
 */
#include "statesync/incoming.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "knowledge/knowledge.h"
#include "knowledge/reply_templates.h"
#include "lib/json.h"
#include "lib/name_key.h"
#include "runtime/clock.h"
#include "statesync/collectors.h"
#include "statesync/isolate.h"
#include "statesync/keys.h"
#include "store/sqlite.h"

namespace torvelle::statesync {

namespace {

// In seconds, for the time columns of the rows; not to be mixed with base_ms or ctx.now_ms.
std::int64_t incoming_now_s() { return runtime::clock().unix_seconds(); }

std::string text_or(const Json& v, std::string fallback) { return v.is_string() ? v.get<std::string>() : fallback; }

// Lets one loop serve four kinds: templates selects the reply template functions over the
// knowledge ones, and per_account decides whether entries belong to the current account or to
// none.
struct EntryKind {
  std::string_view kind;
  bool templates;
  bool per_account;
  std::string_view label;  // the field that names the entry
};
constexpr EntryKind kEntryKinds[] = {
    {"kp", false, false, "title"}, {"ka", false, true, "title"}, {"rp", true, false, "name"}, {"ra", true, true, "name"}};

// The result is both the scope of the name lookups and the account_id written by the INSERTs, so a
// lookup and the row made after it agree on the scope.
std::optional<std::int64_t> owner_of(const SyncContext& ctx, const EntryKind& k) {
  return k.per_account ? std::optional<std::int64_t>(ctx.account_id) : std::nullopt;
}

// The local entry of the scope whose name key equals that of `label`.
Result<std::optional<std::int64_t>> entry_by_label(store::Connection& conn, const EntryKind& k,
                                                   std::optional<std::int64_t> owner, std::string_view label) {
  if (k.templates) {
    auto t = TV_TRY(knowledge::reply_template_find_by_name_key(conn, owner, label));
    return t ? std::optional<std::int64_t>(t->id) : std::nullopt;
  }
  auto e = TV_TRY(knowledge::knowledge_find_by_title_key(conn, owner, label));
  return e ? std::optional<std::int64_t>(e->id) : std::nullopt;
}

}  // namespace

Status create_incoming_notes(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  for (const auto& key : TV_TRY(sync_entities_unbound(conn, account, "n"))) {
    TV_TRY(sync_chunk_point(ctx));
    // The note's fields in one read: one per field was most of the step.
    const auto stored = TV_TRY(sync_fields_of_key(conn, account, "n", key));
    auto get = [&](std::string_view f) {
      const SyncFieldRow* row = stored_field(stored, f);
      return row ? row->value : sync_field_default("n", f);
    };
    if (get("del") == Json(true)) continue;
    const Json ticket = get("ticket");
    if (!ticket.is_string()) continue;
    auto e = TV_TRY(sync_entity_get(conn, account, "t", ticket.get<std::string>()));
    // Both tests are needed: the ticket's key may have no local id yet, or it may be linked to an
    // id whose ticket row is gone.
    if (!e || !e->local_id || !TV_TRY(ticket_exists(conn, *e->local_id))) continue;
    // A missing time becomes the current one, whereas "edited" has no fallback and stays empty.
    const auto at = json_int64(get("at")).value_or(incoming_now_s());
    const std::string author = text_or(get("author"), "user");
    const std::string text = text_or(get("text"), "");
    const std::string origin = text_or(get("origin"), "");
    const auto edited = json_int64(get("edited"));
    TV_TRY(sync_key_step(ctx, key, "", [&]() -> Status {
      TV_TRY(store::execute(conn,
                            "INSERT INTO notes (ticket_id, at, author, text, sync_key, origin, edited) VALUES (?1, ?2, "
                            "?3, ?4, ?5, ?6, ?7)",
                            *e->local_id, at, author, text, key, origin, edited));
      // Read before the link, since a further insert on this connection would change the value.
      const std::int64_t note = conn.last_insert_rowid();
      TV_TRY(sync_entity_link(conn, account, "n", key, note));
      auto made = TV_TRY(collect_note_fields(conn, account, note));
      if (made.empty()) return {};
      return sync_fields_mark_made(conn, account, "n", key, made.front().fields);
    }));
  }
  return {};
}

Status create_incoming_mail_snoozes(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  const std::int64_t account = ctx.account_id;
  for (const auto& key : TV_TRY(sync_entities_unbound(conn, account, "ms"))) {
    // A null "until" means there is no snooze to make, so no row is created for it.
    if (TV_TRY(sync_field_get_or_default(conn, account, "ms", key, "until")).is_null()) continue;
    TV_TRY(sync_key_step(ctx, key, "", [&]() -> Status {
      TV_TRY(store::execute(conn,
                            "INSERT INTO mail_snoozes (account_id, msgid, until, updated_at) VALUES (?1, ?2, NULL, ?3) "
                            "ON CONFLICT (account_id, msgid) DO NOTHING",
                            account, key, incoming_now_s()));
      // The id is queried because last_insert_rowid() does not change when DO NOTHING keeps an
      // existing row; it would then name some earlier insert.
      const auto id = TV_TRY(store::query_one<std::int64_t>(
          conn, "SELECT id FROM mail_snoozes WHERE account_id = ?1 AND msgid = ?2", account, key));
      TV_TRY(sync_entity_link(conn, account, "ms", key, id));
      // Not snoozed until the apply (or as the row found holds it): a snooze set before then wins.
      auto made = TV_TRY(collect_mail_snooze_fields(conn, account, id));
      if (made.empty()) return {};
      return sync_fields_mark_made(conn, account, "ms", key, made.front().fields);
    }));
  }
  return {};
}

// Picks a key for each local entry that has none, in this order: the key stored with the entry, an
// unbound key with the same name, a new key. Binding passes on the entry's current fields together
// with their base time.
Status link_unkeyed_entries(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  for (const auto& k : kEntryKinds) {
    const std::int64_t account = sync_kind_account(k.kind, ctx.account_id);
    for (auto& o : TV_TRY(collect_template_fields(k.templates, conn, k.per_account, ctx.account_id, std::nullopt))) {
      if (TV_TRY(sync_key_for_local(conn, account, k.kind, o.local_id))) continue;
      std::optional<std::string> chosen;
      if (o.key && is_valid_sync_key(*o.key)) {
        auto e = TV_TRY(sync_entity_get(conn, account, k.kind, *o.key));
        // The stored key is usable when it is unknown, has no local entry, or already points to
        // this one. If it belongs to another entry, the search by name follows.
        if (!e || !e->local_id || *e->local_id == o.local_id) chosen = *o.key;
      }
      if (!chosen) {
        auto it = o.fields.find(std::string(k.label));
        const std::string own = unicode::name_key(it != o.fields.end() ? text_or(it->second, "") : "");
        // Listed anew for each entry, so a key bound in an earlier round is not offered to a
        // second entry of the same name.
        for (auto& key : TV_TRY(sync_entities_unbound(conn, account, k.kind))) {
          if (TV_TRY(sync_field_get_or_default(conn, account, k.kind, key, "del")) == Json(true)) continue;
          const Json label = TV_TRY(sync_field_get_or_default(conn, account, k.kind, key, k.label));
          if (label.is_string() && unicode::name_key(label.get<std::string>()) == own) {
            chosen = key;
            break;
          }
        }
      }
      const std::string key = chosen ? *chosen : new_record_key();
      TV_TRY(sync_key_step(ctx, key, "", [&]() -> Status {
        // Raises the clock to the entry's base time but never past now_ms, and never lowers it.
        // With a clock of 100 and now at 120, a base of 150 gives 120 and a base of 90 leaves 100.
        // If the step is undone, sync_key_step puts the old clock back.
        ctx.clock = std::max(ctx.clock, std::min(o.base_ms, ctx.now_ms));
        TV_TRY(sync_entity_bind(ctx, k.kind, key, o.local_id, o.fields, o.base_ms));
        return {};
      }));
    }
  }
  return {};
}

// Each waiting key ends in one of three ways: as an alias when the local entry of that name
// already has a key, bound to that entry when it has none, or with a new row. Deleted keys are
// passed over.
Status create_incoming_entries(SyncContext& ctx) {
  auto& conn = *ctx.conn;
  for (const auto& k : kEntryKinds) {
    const std::int64_t account = sync_kind_account(k.kind, ctx.account_id);
    const auto owner = owner_of(ctx, k);
    for (const auto& key : TV_TRY(sync_entities_unbound(conn, account, k.kind))) {
      auto get = [&](std::string_view f) { return sync_field_get_or_default(conn, account, k.kind, key, f); };
      if (TV_TRY(get("del")) == Json(true)) continue;
      const std::string label = text_or(TV_TRY(get(k.label)), "");
      TV_TRY(sync_key_step(ctx, key, label, [&]() -> Status {
        if (auto local = TV_TRY(entry_by_label(conn, k, owner, label))) {
          if (auto own = TV_TRY(sync_key_for_local(conn, account, k.kind, *local))) {
            return sync_entity_alias(conn, ctx.account_id, k.kind, key, *own, *local);
          }
          auto objects = TV_TRY(collect_template_fields(k.templates, conn, k.per_account, ctx.account_id, *local));
          if (objects.empty()) return {};
          TV_TRY(sync_entity_bind(ctx, k.kind, key, *local, objects.front().fields, objects.front().base_ms));
          return {};
        }
        const std::string body_text = text_or(TV_TRY(get("body")), "");
        auto name = k.templates ? knowledge::validate_template_name(label) : knowledge::knowledge_title_check(label);
        auto body = k.templates ? knowledge::reply_template_body_check(body_text) : knowledge::knowledge_body_check(body_text);
        // A refused name or body returns success, so the key stays unbound and is not listed among
        // the failures.
        if (!name.ok() || !body.ok()) return {};
        // The first lookup used the label as received; validation may have changed it, so the
        // cleaned name is looked up again before a row is made.
        if (TV_TRY(entry_by_label(conn, k, owner, *name))) return {};
        const std::int64_t now = incoming_now_s();
        if (k.templates) {
          std::string shortcut = TV_TRY(template_shortcut_text(conn, account, k.kind, key));
          auto checked = knowledge::validate_reply_template_shortcut(shortcut);
          shortcut = checked.ok() ? *checked : std::string();
          // A refusal here costs the entry only its shortcut; the row is still inserted, with an
          // empty one.
          if (!knowledge::reply_template_check_unique(conn, owner, *name, shortcut, std::nullopt).ok()) shortcut.clear();
          const auto pos = json_int64(TV_TRY(get("pos")));
          TV_TRY(store::execute(conn,
                                "INSERT INTO reply_templates (account_id, name, name_key, body, shortcut, position, "
                                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
                                owner, *name, unicode::name_key(*name), *body, shortcut,
                                pos && *pos >= 0 ? *pos : 0, now));
        } else {
          TV_TRY(store::execute(conn,
                                "INSERT INTO knowledge (account_id, title, title_key, body, created_at, updated_at) VALUES "
                                "(?1, ?2, ?3, ?4, ?5, ?5)",
                                owner, *name, unicode::name_key(*name), *body, now));
        }
        // Serves both INSERTs above, and must be read before the link writes anything.
        const std::int64_t made_id = conn.last_insert_rowid();
        TV_TRY(sync_entity_link(conn, account, k.kind, key, made_id));
        // What the entry was made with is what an edit before the apply is told from.
        auto made = TV_TRY(collect_template_fields(k.templates, conn, k.per_account, ctx.account_id, made_id));
        if (made.empty()) return {};
        return sync_fields_mark_made(conn, account, k.kind, key, made.front().fields);
      }));
    }
  }
  return {};
}

}  // namespace torvelle::statesync
