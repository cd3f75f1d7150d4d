// The customer's mood and the looks-resolved hint on tickets, as sync's post-sync checks use
// them. ticket_mood_set, ticket_last_incoming_text and ticket_resolved_set are complete here.
// mood_detect and ticket_mood_raise are seams owned by the AI ticket analysis work: until it
// lands, every ticket reads as "calm" with no reason, and no priority is raised.
// All run on a connection the caller holds under the Store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::mood {

struct MoodGuess {
  std::string mood;  // calm, worried or upset
  std::string reason;
};

// A heuristic mood of the ticket's newest customer message.
Result<MoodGuess> mood_detect(store::Connection& conn, std::int64_t ticket_id);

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

}  // namespace torvelle::mood
