// One turn of the assistant: everything it does for one chat_send or chat_decide. It holds the
// turn lock from start to end (a second turn is refused at once), resolves the model, builds the
// provider, host, stop signal, prompt and tools, takes the message (with its context block) or
// carries out the decisions, runs the tool loop and publishes the final view. Problems with the
// AI configuration become "error" entries, never a command error. Runs on the command's thread.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ai/chat/context.h"
#include "ai/chat/state.h"
#include "lib/error.h"

namespace torvelle::chat {

struct Decision {
  std::string id;
  bool approve = false;
};

struct MessageInput {
  ChatContext context;
  std::string text;  // trimmed, at most 20,000 characters
};
using TurnInput = std::variant<MessageInput, std::vector<Decision>>;

Result<ChatView> chat_turn(App& app, ChatState& state, TurnInput input);

// "The assistant is still working on the previous request. Wait or stop it." in the UI language.
std::string chat_busy_text();

}  // namespace torvelle::chat
