// The customer's mood and the looks-resolved hint on tickets, as sync's post-sync checks use
// them. ticket_mood_set, ticket_last_incoming_text and ticket_resolved_set are complete here.
// mood_detect is a word-and-punctuation heuristic over the newest customer message (its own
// words, quotes cut); ticket_mood_raise lifts an upset customer's automatically set priority by
// one level, once, until the next AI assessment renews it. The AI outcome also sets the
// looks-resolved hint through ticket_resolved_from_ai.
// All run on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::tickets {

struct MoodGuess {
  std::string mood;  // calm, worried or upset
  std::string reason;
};

struct LatestIncoming {
  std::int64_t id = 0;
  std::string subject;
  std::string text;  // body_text, or the preview when the body text is empty
};
Result<std::optional<LatestIncoming>> latest_incoming_message(store::Connection& conn, std::int64_t ticket_id);

// The phrases of `phrases` (folded, lower case) that start a word somewhere in `folded`, each
// once, in list order.
std::vector<std::string_view> mood_phrase_hits(std::string_view folded, std::span<const std::string_view> phrases);
// Runs of at least four letters.
std::vector<std::string> long_words(std::string_view text);
// The heuristic over a subject, a line feed and the message's own words.
MoodGuess mood_guess_text(std::string_view text);
// A heuristic mood of the ticket's newest customer message; calm without one.
Result<MoodGuess> mood_detect(store::Connection& conn, std::int64_t ticket_id);

bool assessed_automatically(std::string_view assessed_by);
// True when an AI priority of `proposed` would only undo an earlier raise for an upset customer.
Result<bool> mood_priority_keep(store::Connection& conn, std::int64_t ticket_id, std::int64_t proposed, bool upset);
// Clears the raise and applies it afresh on top of the AI's new priority (actor "ai").
Status ai_mood_raise_renew(store::Connection& conn, std::int64_t ticket_id);
// The reply's resolved answer: true sets the hint at the newest customer message's date, false
// clears any hint, absent changes nothing; off when tickets.resolved_hint is "0".
Status ticket_resolved_from_ai(store::Connection& conn, std::int64_t ticket_id, std::optional<bool> resolved);

// Stores mood, reason (cut to 300 characters) and source, and points `mood_msg` at the ticket's
// newest customer message (NULL without one), in one update.
Status ticket_mood_set(store::Connection& conn, std::int64_t ticket_id, std::string_view mood,
                       std::string_view reason, std::string_view source);

// Raises an upset customer's ticket by one priority step; whether it did.
Result<bool> ticket_mood_raise(store::Connection& conn, std::int64_t ticket_id, std::string_view actor);

struct IncomingText {
  std::int64_t date = 0;
  std::string text;  // body_text, or the preview when the body text is empty
};
// The newest customer message (outgoing 0, greatest date, then greatest id) of the ticket.
Result<std::optional<IncomingText>> ticket_last_incoming_text(store::Connection& conn, std::int64_t ticket_id);

// Writes resolved_at, resolved_reason and resolved_source in one update.
Status ticket_resolved_set(store::Connection& conn, std::int64_t ticket_id, std::optional<std::int64_t> resolved_at,
                           std::string_view reason, std::string_view source);

}  // namespace torvelle::tickets
