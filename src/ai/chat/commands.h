// The assistant's commands. chat_send and chat_decide run a turn and answer its final view;
// chat_stop and chat_reset never wait for a running turn (they only try the turn lock);
// chat_status reads the model setup and the current view without waiting either.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ai/chat/context.h"
#include "ai/chat/state.h"
#include "ai/chat/turn.h"
#include "lib/error.h"
#include "lib/json.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::chat {

struct Decisions {
  std::vector<Decision> items;
};

Result<Json> chat_send(App& app, ChatState& state, std::string text, std::optional<ChatContext> context);
Result<Json> chat_decide(App& app, ChatState& state, Decisions decisions);
void chat_stop(ChatState& state);
Result<Json> chat_reset(ChatState& state);
Json chat_status(store::Store& store, ChatState& state);

// The argument readers (exposed for the table's argument checks).
JsonResult<ChatContext> chat_context_read(const Json& value);
JsonResult<Decisions> chat_decisions_read(const Json& value);

}  // namespace torvelle::chat
