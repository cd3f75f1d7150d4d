// The draft reply of a ticket: one Polish request to the model the ticket's account uses (else the
// active one) with the owner's guidelines block of the assessment, the folder instructions of the
// answered message's folder, the knowledge entries that fit, the mail data block and the hint,
// answered as simple sanitised HTML. Nothing is stored but the day's usage. The Store lock is taken
// three times, briefly, and never held during the model call. Spawned command, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/prompt/assessment_prompt.h"
#include "ai/reply/reply_prompt.h"
#include "ai/reply/selection.h"
#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::ai {

std::string draft_reply_system_prompt(const AccountGuidelines& guidelines, const PromptSelection& knowledge,
                                      const std::optional<FolderInstructions>& folder);
std::string draft_reply_user_message(const MailDataRecord& record, std::string_view hint, std::int64_t now);

// The command: the draft's HTML, or the failure text in the UI language.
Result<std::string> ai_draft_reply(store::Store& store, std::int64_t ticket_id, std::string hint);

}  // namespace torvelle::ai
