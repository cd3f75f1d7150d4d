// The assistant's tool loop: one turn after its start has put the user's message or decisions
// into the conversation. It asks the model one step at a time, shows the text, screens every
// tool call, runs the ones that may run at once, keeps write actions as proposals, hands the
// results back and repeats, until the model answers without tools, a proposal waits, the user
// stops, a step fails or 12 steps are taken. Runs on the turn's thread, which holds the turn
// lock; the Store is taken through the host for short holds only, never across a request, a wait
// or a tool run.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/chat/state.h"
#include "ai/chat/step.h"
#include "ai/chat/tools.h"

namespace torvelle::chat {

struct TurnContext {
  std::vector<std::chrono::milliseconds> retry_waits{std::chrono::seconds(3), std::chrono::seconds(10)};
  std::string system;
  std::vector<OfferedTool> tools;
  ChatProvider provider;
  AssistantHost* host = nullptr;
  std::stop_token stop;
  std::function<void(const ChatView&)> publish;
};

void assistant_tool_loop(ChatConversation& c, const TurnContext& t);

// The entry collecting this turn's text and tool items, made on demand.
ChatEntry& current_assistant_entry(ChatConversation& c);
void append_assistant_text(ChatConversation& c, std::string_view text);

// What the model and the panel get for a call stopped before it ran, or rejected by a stop.
std::string chat_stopped_rejection_text();

}  // namespace torvelle::chat
