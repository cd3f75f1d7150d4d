// The status hint after the owner has replied from a ticket: which status fits now, "waiting" or
// "closed", or nothing. A local reading of the part of the reply the user wrote, over fixed phrase
// tables in Polish, English and German, decides first; only a reply without any signal goes to one
// model request, and only when the ticket's account has AI analysis on. Every failure of that AI
// step ends in no suggestion. Nothing but the day's AI usage is ever written. The Store lock is
// taken for short reads only, never during the analysis or the model request; the usage is
// recorded at the generation of the first hold of the AI step. Spawned commands, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

// The phrase tables, lowercase, each matched as a plain substring of lowercase text.
std::span<const std::string_view> hint_closing_offers();
std::span<const std::string_view> hint_request_phrases();
std::span<const std::string_view> hint_promise_phrases();
std::span<const std::string_view> hint_resolved_phrases();
std::span<const std::string_view> hint_negation_phrases();

enum class HintSignal { Question, Request, Promise, Resolved, Nothing };

struct StatusHint {
  std::string status;  // "waiting" or "closed"
  std::string reason;
  std::string source;  // "rule" or "ai"
};
// {status, reason, source}, in that order.
Json status_hint_json(const StatusHint& hint);

// The part of the reply the user wrote: quote headers and everything after them, the signature
// separator and the signature, and quoted lines are gone.
std::string hint_reply_text(std::string_view reply_html, std::string_view signature_html);
// The words joined by single spaces, each link word (after its leading brackets) an empty word.
std::string drop_link_words(std::string_view text);
HintSignal hint_local_signal(std::string_view plain);

// The ticket as the hint reads it.
struct HintTicket {
  std::int64_t id = 0;
  std::string status;
  std::int64_t account_id = 0;
  std::string signature;
  bool ai_enabled = false;
};

// The system and user prompts and the schema of the AI step.
std::string hint_system_prompt(std::uint8_t ui_language);
std::string hint_user_prompt(const std::optional<std::string>& customer_body, std::string_view reply_text);
nlohmann::json hint_schema();
// The suggestion of a model answer, or nothing for an unusable one.
std::optional<StatusHint> hint_ai_reply_parse(std::string_view answer);
// One model request; only reading the customer's message can fail the command.
Result<std::optional<StatusHint>> hint_ask_ai(store::Store& store, const HintTicket& ticket,
                                              std::string_view reply_text);

// The commands.
Result<bool> status_hint_enabled_get(store::Store& store);
Result<bool> status_hint_enabled_set(store::Store& store, bool enabled);
Result<Json> ticket_status_hint(store::Store& store, std::int64_t ticket_id, std::string html);

}  // namespace torvelle::ai
