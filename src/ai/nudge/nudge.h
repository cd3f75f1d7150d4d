// The follow-up reminder for a ticket whose customer has not answered our last message: written
// by the model of the ticket's account when its AI analysis is on, otherwise, and whenever the AI
// step fails, a fixed two-sentence text in the UI language (with a warning saying why in the
// failing case). Nothing is sent or stored but the day's AI usage. The Store lock is held for the
// two reads together and briefly for the usage, which is recorded at the generation of the first
// hold; never during the model request. Spawned command, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}  // namespace torvelle::store

namespace torvelle::ai {

// One object with the required string "html" and nothing else: the schema of a model answer that
// is one HTML reply (the draft reply sends it too).
nlohmann::json reply_html_schema();

// The fixed reminder in the UI language, the subject trimmed and escaped, the local date of
// `date` in the language's form ("05.03.2026", "March 5, 2026"); empty outside years 0 to 9999.
std::string followup_fixed_text(std::string_view subject, std::int64_t date);
// The local date of a Unix time in English ("March 5, 2026"), from our own month names.
std::string english_long_date(std::int64_t unix_seconds);

// What the reminder follows up.
struct FollowupSource {
  std::int64_t account_id = 0;
  bool ai_enabled = false;
  std::int64_t message_id = 0;
  std::string subject;
  std::int64_t date = 0;
  std::string body;
  std::optional<std::string> customer_body;
};

// The prompts of the model request; `now` is the current Unix time.
std::string followup_system_prompt();
std::string followup_user_prompt(const FollowupSource& source, std::int64_t now);

// The command: {messageId, html, source, warning}.
Result<Json> ticket_followup_draft(store::Store& store, std::int64_t id);

}  // namespace torvelle::ai
