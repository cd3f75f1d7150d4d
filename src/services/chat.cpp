/*
 * Builds the empty chat view and resets the chat state. The reset raises the stop flag before it
 * tries the lock, so a turn holding the lock can end and let the waiting task in.
 */
#include "services/chat.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/events.h"
#include "runtime/task.h"
#include "services/chat_state.h"

namespace torvelle::services {

Json chat_empty_view_json() {
  Json j = Json::object();
  j["entries"] = Json::array();
  j["pending"] = Json::array();
  j["busy"] = false;
  j["steps"] = 0;
  j["maxSteps"] = 12;
  return j;
}

void emit_assistant_changed(const Json& view) { emit_event("assistant-changed", view); }

void chat_reset_for_profile(ChatState& chat) {
  chat.stop.store(true);
  // Only tries the lock, so the caller never blocks behind a running turn.
  std::unique_lock lock(chat.lock, std::try_to_lock);
  if (lock.owns_lock()) {
    chat.conversation = ChatConversation{};
    // Released before the event below, so the view is never announced with the lock held.
    lock.unlock();
  } else {
    // The chat state is a managed object: it outlives every task.
    runtime::spawn([&chat] {
      {
        std::lock_guard wait(chat.lock);
        chat.conversation = ChatConversation{};
      }
      emit_assistant_changed(chat_empty_view_json());
    });
  }
  emit_assistant_changed(chat_empty_view_json());
}

}  // namespace torvelle::services
