#include "sync/ticket_hooks.h"

#include <tuple>
#include <vector>

#include "mood/ticket_mood.h"
#include "runtime/clock.h"
#include "store/settings.h"
#include "store/sqlite.h"
#include "tickets/resolved.h"

namespace torvelle::sync {

namespace {
constexpr std::int64_t kRaiseWindow = 259200;  // three days
}

Result<std::int64_t> post_sync_ticket_hooks(store::Connection& conn, std::optional<std::int64_t> account_id) {
  // (ticket, ai_enabled, newest customer message, its has_body, its date)
  using Row = std::tuple<std::int64_t, bool, std::int64_t, bool, std::int64_t>;
  auto rows = TV_TRY(store::query_all<Row>(
      conn,
      "SELECT t.id, coalesce(a.ai_enabled, 0), m.id, m.has_body, m.date FROM tickets t "
      "JOIN accounts a ON a.id = t.account_id "
      "JOIN messages m ON m.id = (SELECT x.id FROM messages x WHERE x.ticket_id = t.id AND x.outgoing = 0 "
      "ORDER BY x.date DESC, x.id DESC LIMIT 1) "
      "WHERE t.status != 'closed' AND (?1 IS NULL OR t.account_id = ?1) "
      "AND coalesce(t.mood_msg, 0) != m.id AND NOT (m.has_body = 0 AND coalesce(t.mood_msg, 0) = -m.id) "
      "LIMIT ?2",
      account_id, kTicketHookLimit));
  const std::int64_t now = runtime::clock().unix_seconds();
  const auto hint_setting = TV_TRY(store::settings_get(conn, "tickets.resolved_hint"));
  const bool hint_on = !(hint_setting && *hint_setting == "0");
  for (const auto& [ticket, ai_enabled, message, has_body, date] : rows) {
    const mood::MoodGuess guess = TV_TRY(mood::mood_detect(conn, ticket));
    TV_TRY(mood::ticket_mood_set(conn, ticket, guess.mood, guess.reason, "guess"));
    if (hint_on) {
      auto incoming = TV_TRY(mood::ticket_last_incoming_text(conn, ticket));
      if (incoming) {
        auto [resolved_at, source] = TV_TRY((store::query_one<std::tuple<std::optional<std::int64_t>, std::string>>(
            conn, "SELECT resolved_at, resolved_source FROM tickets WHERE id = ?1", ticket)));
        if (!resolved_at || *resolved_at != incoming->date || source == "rule") {
          if (auto reason = tickets::classify_resolved(incoming->text)) {
            TV_TRY(mood::ticket_resolved_set(conn, ticket, incoming->date, *reason, "rule"));
          } else if (resolved_at) {
            TV_TRY(mood::ticket_resolved_set(conn, ticket, std::nullopt, "", ""));
          }
        }
      }
    }
    if (!has_body) TV_TRY(store::execute(conn, "UPDATE tickets SET mood_msg = ?2 WHERE id = ?1", ticket, -message));
    if (!ai_enabled && date >= now - kRaiseWindow) TV_TRY(mood::ticket_mood_raise(conn, ticket, "mood"));
  }
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace torvelle::sync
