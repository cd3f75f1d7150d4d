// ChatState: the assistant's managed object; the AI assistant chat subsystem fills in the
// conversation and its tool loop. What exists already is what a profile change needs: the stop
// signal of the running turn, and the conversation lock around the conversation state, which the
// reset empties (at once when the lock is free, else as soon as the running turn lets go).
// The stop flag is atomic; `conversation` only under `lock`.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace torvelle {

struct ChatConversation {
  // Entries of the panel history; the chat subsystem gives them their shape.
  std::size_t entries = 0;
  bool empty() const { return entries == 0; }
};

struct ChatState {
  std::atomic<bool> stop{false};
  std::mutex lock;
  ChatConversation conversation;
};

}  // namespace torvelle
