#include "statesync/capture.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "statesync/collectors.h"
#include "statesync/field_check.h"

namespace torvelle::statesync {

Status capture_object_fields(SyncContext& ctx, std::string_view kind, std::string_view key, const FieldMap& fields) {
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  const auto stored_fields = TV_TRY(sync_fields_of_key(*ctx.conn, account, kind, key));
  for (const auto& [name, value] : fields) {
    const SyncFieldRow* stored = stored_field(stored_fields, name);
    // Values are compared as their canonical text where they differ as held (a ticket rule's
    // actions are built in their members' order): taking the difference for a change restamped
    // every value another computer sent.
    if (!stored) {
      if (sync_json_same(value, sync_field_default(kind, name))) continue;
    } else if (!stored->last || sync_json_same(*stored->last, value)) {
      continue;
    }
    // A local value that every reader would refuse (a line break in a name, say) stays here.
    if (!sync_field_check(kind, name, value)) continue;
    TV_TRY(sync_field_record_local(ctx, kind, key, name, value));
  }
  return {};
}

Result<std::optional<std::string>> ticket_key_candidate(store::Connection& conn, std::int64_t ticket_id) {
  auto first = TV_TRY(store::query_optional<std::string>(
      conn,
      "SELECT message_id FROM messages WHERE ticket_id = ?1 AND message_id IS NOT NULL AND message_id != '' ORDER BY "
      "merged_from IS NOT NULL, date, message_id LIMIT 1",
      ticket_id));
  if (!first || !is_valid_sync_key(*first)) return std::optional<std::string>();
  return first;
}

Result<std::int64_t> ticket_last_activity_ms(store::Connection& conn, std::int64_t ticket_id) {
  const auto s = TV_TRY(store::query_one<std::int64_t>(
      conn,
      "SELECT coalesce((SELECT max(at) FROM ticket_events WHERE ticket_id = ?1 AND actor NOT IN ('mail', 'sync', "
      "'trule')), (SELECT created_at FROM tickets WHERE id = ?1), 0)",
      ticket_id));
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::clamp(s, -kLimit, kLimit) * 1000;
}

Status capture_ticket_folders(SyncContext& ctx, std::string_view key, std::int64_t ticket_id) {
  Json paths = Json::array();
  // The limit is part of the text: SQLite plans this statement anew for every value bound to a
  // limit parameter, which made each call prepare it again.
  static const std::string sql =
      "SELECT DISTINCT f.path FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.ticket_id = ?1 ORDER BY "
      "f.path LIMIT " + std::to_string(kTicketFoldersMax);
  for (auto& p : TV_TRY(store::query_all<std::string>(*ctx.conn, sql, ticket_id))) {
    paths.push_back(std::move(p));
  }
  auto stored = TV_TRY(sync_field_get(*ctx.conn, ctx.account_id, "t", key, "folders"));
  // The first computer to report a thread's folders owns the list; this one replaces it only
  // while it is the writer.
  if (stored && (stored->dev != ctx.device || stored->value == paths)) return {};
  return sync_field_record_local(ctx, "t", key, "folders", paths);
}

namespace {

// Exactly one candidate different from the key, else none.
std::optional<std::string> sole_other(const std::vector<std::string>& candidates, std::string_view key) {
  if (candidates.size() != 1 || candidates.front() == key) return std::nullopt;
  return candidates.front();
}

// The contact whose address now holds the tickets that named this one.
Result<std::optional<std::string>> contact_merge_target(store::Connection& conn, std::string_view key) {
  TV_TRY(sync_email_key_register(conn));
  auto candidates = TV_TRY(store::query_all<std::string>(
      conn,
      "SELECT DISTINCT sync_email_key(cl.email) FROM sync_fields f JOIN sync_entities e ON e.account_id = f.account_id "
      "AND e.kind = f.kind AND e.key = f.key JOIN tickets t ON t.id = e.local_id JOIN clients cl ON cl.id = t.client_id "
      "WHERE f.kind = 't' AND f.field = 'client' AND f.value = ?1 AND e.local_id IS NOT NULL AND e.alias_of IS NULL",
      sync_json_text(Json(std::string(key)))));
  return sole_other(candidates, key);
}

// The company whose key the contacts that named this one now carry.
Result<std::optional<std::string>> company_merge_target(store::Connection& conn, std::string_view key) {
  auto candidates = TV_TRY(store::query_all<std::string>(
      conn,
      "SELECT DISTINCT co.sync_key FROM sync_fields f JOIN sync_entities e ON e.account_id = f.account_id AND e.kind = "
      "f.kind AND e.key = f.key JOIN clients c ON c.id = e.local_id JOIN companies co ON co.id = c.company_id WHERE "
      "f.account_id = 0 AND f.kind = 'c' AND f.field = 'company' AND f.value = ?1 AND e.local_id IS NOT NULL AND "
      "e.alias_of IS NULL AND co.sync_key IS NOT NULL",
      sync_json_text(Json(std::string(key)))));
  return sole_other(candidates, key);
}

}  // namespace

Result<std::optional<std::int64_t>> ticket_alias_target(store::Connection& conn, std::int64_t ticket_id) {
  return store::query_optional<std::int64_t>(conn, "SELECT ticket_id FROM ticket_aliases WHERE old_id = ?1", ticket_id);
}

Status capture_vanished_key(SyncContext& ctx, std::string_view kind, std::string_view key, std::int64_t local_id) {
  auto& conn = *ctx.conn;
  const std::int64_t account = sync_kind_account(kind, ctx.account_id);
  if (kind == "c" || kind == "co") {
    TV_TRY(sync_field_record_local(ctx, kind, key, "del", true));
    auto target = kind == "c" ? TV_TRY(contact_merge_target(conn, key)) : TV_TRY(company_merge_target(conn, key));
    TV_TRY(sync_field_record_local(ctx, kind, key, "merged", target ? Json(*target) : Json(nullptr)));
  } else if (kind == "t") {
    if (auto into = TV_TRY(ticket_alias_target(conn, local_id))) {
      auto target = TV_TRY(sync_key_for_local(conn, account, "t", *into));
      if (target && *target != key) TV_TRY(sync_field_record_local(ctx, "t", key, "merged", *target));
    }
  } else if (kind == "n") {
    auto ticket = TV_TRY(sync_field_get(conn, account, "n", key, "ticket"));
    if (ticket && ticket->value.is_string()) {
      auto e = TV_TRY(sync_entity_get(conn, account, "t", ticket->value.get<std::string>()));
      if (e && e->local_id && TV_TRY(ticket_exists(conn, *e->local_id))) {
        TV_TRY(sync_field_record_local(ctx, "n", key, "del", true));
      }
    }
  } else if (kind == "r" || kind == "kp" || kind == "ka" || kind == "rp" || kind == "ra" || kind == "tr") {
    TV_TRY(sync_field_record_local(ctx, kind, key, "del", true));
  }
  return sync_entity_unlink(conn, account, kind, local_id);
}

Status capture_vanished_objects(SyncContext& ctx, std::string_view kind, const std::set<std::int64_t>& present) {
  const std::vector<std::int64_t> ids(present.begin(), present.end());
  return capture_vanished_among(ctx, kind, ids);
}

Status capture_vanished_among(SyncContext& ctx, std::string_view kind, std::span<const std::int64_t> present) {
  using Row = std::tuple<std::string, std::int64_t>;
  const auto rows = TV_TRY(store::query_all<Row>(
      *ctx.conn,
      "SELECT key, local_id FROM sync_entities WHERE account_id = ?1 AND kind = ?2 AND alias_of IS NULL AND local_id "
      "IS NOT NULL",
      sync_kind_account(kind, ctx.account_id), kind));
  for (const auto& [key, local_id] : rows) {
    if (std::binary_search(present.begin(), present.end(), local_id)) continue;
    TV_TRY(capture_vanished_key(ctx, kind, key, local_id));
  }
  return {};
}

}  // namespace torvelle::statesync
