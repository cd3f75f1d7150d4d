/*
 * Keeps the bytes of stored message bodies within a configurable limit. Pruning and the usage
 * figures both read the limit afresh and sum body_size over rows with has_body set. Both aim at
 * nine tenths of the limit, so a prune leaves room before the next.
 */
#include "sync/body_limit.h"

#include <charconv>
#include <string>
#include <tuple>
#include <vector>

#include "store/settings.h"
#include "store/sqlite.h"

namespace torvelle::sync {

namespace {
constexpr int kPruneBatch = 500;
}

Result<std::int64_t> body_limit_get(store::Connection& conn) {
  auto value = TV_TRY(store::settings_get(conn, "storage.body_limit"));
  if (!value) return kDefaultBodyLimit;
  std::string_view text = *value;
  // from_chars rejects a leading plus, so one is removed: "+2048" gives 2048, while "+", "12x" and
  // "0" give the default.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t limit = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || limit < 1) return kDefaultBodyLimit;
  return limit;
}

Result<std::int64_t> body_storage_prune(store::Connection& conn, std::optional<std::int64_t> keep) {
  const std::int64_t limit = TV_TRY(body_limit_get(conn));
  std::int64_t total =
      TV_TRY(store::query_one<std::int64_t>(conn, "SELECT coalesce(sum(body_size), 0) FROM messages WHERE has_body = 1"));
  if (total <= limit) return std::int64_t{0};
  auto tx = TV_TRY(store::begin_transaction(conn));
  // Dividing first keeps a huge limit from overflowing; a limit of 1005 gives 100 * 9 = 900.
  const std::int64_t target = (limit / 10) * 9;
  std::int64_t dropped = 0;
  while (total > target) {
    // Rows cleared below no longer match has_body = 1, so each query brings the next oldest ones
    // without an offset.
    auto batch = TV_TRY((store::query_all<std::tuple<std::int64_t, std::int64_t>>(
        conn,
        "SELECT m.id, m.body_size FROM messages m LEFT JOIN tickets t ON t.id = m.ticket_id "
        "WHERE m.has_body = 1 AND m.local_only = 0 AND m.uid > 0 "
        "AND (m.ticket_id IS NULL OR t.status = 'closed') AND (?1 IS NULL OR m.id != ?1) "
        "ORDER BY m.date, m.id LIMIT ?2",
        keep, kPruneBatch)));
    // With nothing left to drop, the total may stay above the target; the drops so far are still
    // committed.
    if (batch.empty()) break;
    for (const auto& [id, size] : batch) {
      TV_TRY(store::execute(
          conn, "UPDATE messages SET body_text = '', body_html = '', has_body = 0, body_size = 0 WHERE id = ?1", id));
      TV_TRY(store::execute(conn, "DELETE FROM attachment_texts WHERE message_id = ?1", id));
      total -= size;
      ++dropped;
      if (total <= target) break;
    }
  }
  TV_TRY(tx.commit());
  return dropped;
}

Result<BodyStorageUsage> body_storage_usage_get(store::Connection& conn) {
  const std::int64_t limit = TV_TRY(body_limit_get(conn));
  auto [sum, count] = TV_TRY((store::query_one<std::tuple<std::int64_t, std::int64_t>>(
      conn, "SELECT coalesce(sum(body_size), 0), count(*) FROM messages WHERE has_body = 1")));
  BodyStorageUsage usage;
  usage.remaining = (limit / 10) * 9 - sum;
  // With no stored body the fixed figure also avoids dividing by zero.
  usage.average_body = count == 0 ? 30720 : std::max<std::int64_t>(sum / count, 1024);
  return usage;
}

}  // namespace torvelle::sync
