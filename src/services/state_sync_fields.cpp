/*
 * Finds one field's stored text by account, kind, key and field name and parses it as JSON; the
 * capture function just reports success.
 */
#include "services/state_sync_fields.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "store/sqlite.h"

namespace torvelle::services {

Result<Json> sync_field_get_or_default(store::Connection& conn, std::int64_t account_id, std::string_view kind,
                                       std::string_view key, std::string_view field) {
  auto text = TV_TRY(store::query_optional<std::string>(
      conn, "SELECT value FROM sync_fields WHERE account_id = ?1 AND kind = ?2 AND key = ?3 AND field = ?4",
      account_id, kind, key, field));
  // A missing row, unreadable text and a stored JSON null all give null, so callers cannot tell
  // them apart; only a database failure is an error.
  if (!text) return Json(nullptr);
  auto parsed = json_parse_strict(*text);
  return parsed.ok() ? std::move(parsed).value() : Json(nullptr);
}

Status capture_ticket_changes(store::Connection&, std::int64_t, std::int64_t, std::int64_t) { return {}; }

}  // namespace torvelle::services
