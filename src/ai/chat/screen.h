// The decision on one tool call of the model: read tools run at once, create_draft becomes a
// draft shown in the panel, every other write waits as a proposal with a readable preview, and
// a call that cannot succeed is refused with a message the model can act on (the user sees a
// short title). Runs in the turn while it holds the Store lock; reads the database, writes
// nothing. Also the preview of a proposal and the argument readers the previews share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/chat/state.h"
#include "ai/chat/step.h"
#include "lib/error.h"
#include "store/sqlite.h"

namespace torvelle::chat {

struct OutcomeRunNow {};
struct OutcomeProposal {
  ActionPreview preview;
};
struct OutcomeDraft {
  ChatDraft draft;
};
struct OutcomeRefused {
  std::string message;  // for the model
  std::string title;    // for the user
};
struct OutcomeFailed {
  AppError error;
};
using ToolCallOutcome = std::variant<OutcomeRunNow, OutcomeProposal, OutcomeDraft, OutcomeRefused, OutcomeFailed>;

struct Screened {
  ToolCallOutcome outcome;
  std::optional<std::int64_t> account;  // the account the call works on, when known
};

// The caller turns a locked profile into OutcomeFailed before it gets here.
Screened screen_tool_call(store::Connection& conn, const ToolCall& call, const std::vector<OfferedTool>& offered,
                          std::optional<std::int64_t> window_account);

// Never fails: a lookup that fails shows its placeholder.
ActionPreview action_preview_build(store::Connection& conn, const ToolCall& call,
                                   std::optional<std::int64_t> window_account);

// Arguments as the previews read them: a value of another type counts as absent.
std::optional<std::int64_t> call_arg_int(const Json& args, std::string_view key);
std::optional<std::string> call_arg_text(const Json& args, std::string_view key);
std::optional<std::vector<std::string>> call_arg_text_list(const Json& args, std::string_view key);
std::optional<std::int64_t> call_account(store::Connection& conn, std::string_view name, const Json& args);

}  // namespace torvelle::chat
