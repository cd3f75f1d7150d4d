/*
 * Measures the database and its stored message bodies, and changes the body limit. Both commands
 * end in storage_usage_read, so a limit change answers with figures taken after the prune.
 */
#include "api/storage.h"

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "lib/mail_changed.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "sync/body_limit.h"

namespace torvelle::api {

Json to_json(const StorageUsage& u) {
  Json j = Json::object();
  j["dbBytes"] = u.db_bytes;
  j["bodyBytes"] = u.body_bytes;
  j["bodyLimitBytes"] = u.body_limit_bytes;
  j["messagesWithBody"] = u.messages_with_body;
  j["messagesWithoutBody"] = u.messages_without_body;
  j["localOnlyMessages"] = u.local_only_messages;
  return j;
}

Result<StorageUsage> storage_usage_read(store::Connection& conn) {
  StorageUsage u;
  const auto pages = TV_TRY(store::query_one<std::int64_t>(conn, "PRAGMA page_count"));
  const auto page_size = TV_TRY(store::query_one<std::int64_t>(conn, "PRAGMA page_size"));
  // SQLite's page count includes unused pages; 1000 pages of 4096 bytes give 4096000.
  u.db_bytes = pages * page_size;
  using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
  // Each comparison yields 0 or 1, so its sum is a count. The coalesce calls are needed because
  // sum over an empty table is NULL. Row order must match the tie below.
  const Row r = TV_TRY(store::query_one<Row>(
      conn,
      "SELECT coalesce(sum(CASE WHEN has_body = 1 THEN body_size END), 0), "
      "coalesce(sum(has_body = 1), 0), coalesce(sum(has_body = 0), 0), coalesce(sum(local_only), 0) FROM messages"));
  std::tie(u.body_bytes, u.messages_with_body, u.messages_without_body, u.local_only_messages) = r;
  u.body_limit_bytes = TV_TRY(sync::body_limit_get(conn));
  return u;
}

Result<StorageUsage> storage_usage(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return storage_usage_read(g.conn());
}

Result<StorageUsage> storage_set_limit(App& app, store::Store& store, std::int64_t bytes) {
  // The bound itself is allowed: 52428800 passes, 52428799 is refused.
  if (bytes < kBodyLimitMin) return msg_error("limit musi wynosić co najmniej 50 MB", "the limit must be at least 50 MB");
  StorageUsage usage;
  {
    auto g = TV_TRY(store::store_lock(store));
    TV_TRY(store::settings_set(g.conn(), "storage.body_limit", std::to_string(bytes)));
    // Runs after the new limit is stored and before the usage is read; swapping either pair would
    // prune or report by old values.
    TV_TRY(sync::body_storage_prune(g.conn(), std::nullopt));
    usage = TV_TRY(storage_usage_read(g.conn()));
  }
  emit_mail_changed(app);
  return usage;
}

}  // namespace torvelle::api
