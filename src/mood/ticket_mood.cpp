/*
 * Reads and writes the mood and resolved columns of a ticket with single SQL statements on the
 * caller's connection. The newest incoming message is the link between messages and mood:
 * ticket_last_incoming_text returns its text and ticket_mood_set stores its id, both by the same
 * order.
 */
#include "mood/ticket_mood.h"

#include <tuple>

#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::mood {

namespace {
// Used as a subquery inside the UPDATE below, so its ?1 is the same ticket id there. The id breaks
// ties between messages of equal date.
constexpr std::string_view kNewestIncoming =
    "SELECT id FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC LIMIT 1";
}

Result<MoodGuess> mood_detect(store::Connection&, std::int64_t) { return MoodGuess{"calm", ""}; }

Status ticket_mood_set(store::Connection& conn, std::int64_t ticket_id, std::string_view mood,
                       std::string_view reason, std::string_view source) {
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET mood = ?2, mood_reason = ?3, mood_source = ?4, mood_msg = (" +
                            std::string(kNewestIncoming) + ") WHERE id = ?1",
                        ticket_id, mood, std::string(unicode::cut_chars(reason, 300)), source));
  return {};
}

Result<bool> ticket_mood_raise(store::Connection&, std::int64_t, std::string_view) { return false; }

Result<std::optional<IncomingText>> ticket_last_incoming_text(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::int64_t, std::string, std::string>>(
      conn,
      "SELECT date, coalesce(body_text, ''), coalesce(preview, '') FROM messages WHERE ticket_id = ?1 AND outgoing = 0 "
      "ORDER BY date DESC, id DESC LIMIT 1",
      ticket_id)));
  if (!row) return std::optional<IncomingText>();
  auto& [date, body, preview] = *row;
  // NULL columns arrive as empty strings through coalesce, so a NULL body falls back to the
  // preview just as an empty one does.
  return std::optional<IncomingText>(IncomingText{date, body.empty() ? std::move(preview) : std::move(body)});
}

Status ticket_resolved_set(store::Connection& conn, std::int64_t ticket_id, std::optional<std::int64_t> resolved_at,
                           std::string_view reason, std::string_view source) {
  // The number of changed rows is not looked at: an unknown ticket id still returns success.
  TV_TRY(store::execute(
      conn, "UPDATE tickets SET resolved_at = ?2, resolved_reason = ?3, resolved_source = ?4 WHERE id = ?1", ticket_id,
      resolved_at, reason, source));
  return {};
}

}  // namespace torvelle::mood
