// The assistant's conversation: one per running program, in memory only, lost when the program
// ends. Two histories live side by side: the panel's entries (what the user sees) and the model's
// messages (what every step sends); the turn and the tool loop keep them in step.
//
// ChatState has three independently locked parts. `turn` guards `conversation`: a turn holds it
// from start to end; every other change only tries it and refuses or skips when it is held, and
// only the background reset after a profile change waits for it. `stop_lock` guards the stop
// signal of the current turn (replaced at every turn start), `view_lock` the last published view,
// so chat_status and chat_stop never wait for a turn. Lock order: turn, then view/stop, then Store.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json_fwd.h"

namespace torvelle {
struct App;
}

namespace torvelle::chat {

inline constexpr std::uint64_t kMaxSteps = 12;

enum class ChatKind : std::uint8_t { Anthropic = 0, OpenAi = 1 };

struct ChatToolItem {
  std::string id;
  std::string name;
  std::string label;
  std::string summary;
  std::string status;
  std::optional<std::string> result;
};

struct ChatDraft {
  std::string id;
  std::int64_t account_id = 0;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::string subject;
  std::string body_markdown;
  std::optional<std::int64_t> in_reply_to_message_id;
  std::optional<std::int64_t> ticket_id;
};

struct ChatEntry {
  std::uint64_t id = 0;
  std::string role;  // "user", "assistant", "notice", "error"
  std::string text;
  std::vector<ChatToolItem> tools;
  std::vector<ChatDraft> drafts;
};

struct ActionPreview {
  std::string id;
  std::string name;
  std::string label;
  std::string title;
  std::vector<std::string> details;
  bool destructive = false;
  bool warning = false;
};

struct ToolCall {
  std::string id;
  std::string name;
  Json input;
};

struct ToolResult {
  std::string tool_call_id;
  std::string content;
  bool is_error = false;
};

struct UserMessage {
  std::string text;
};
// Exactly the content of a model step's reply, sent back unchanged on later steps.
struct AssistantMessage {
  Json content;
};
struct ToolResultsMessage {
  std::vector<ToolResult> results;
};
using ChatMessage = std::variant<UserMessage, AssistantMessage, ToolResultsMessage>;

struct ChatConversation {
  std::vector<ChatMessage> messages;
  std::vector<std::string> call_order;
  std::vector<ToolResult> results;
  std::vector<ToolCall> pending_calls;
  std::vector<ActionPreview> previews;  // one per pending call, same order
  std::vector<ChatEntry> entries;
  std::uint64_t steps = 0;
  std::uint64_t last_entry_id = 0;
  std::optional<ChatKind> kind;
  std::optional<std::size_t> current_entry;
  std::optional<std::int64_t> context_account;
};

struct ChatView {
  std::vector<ChatEntry> entries;
  std::vector<ActionPreview> pending;
  bool busy = false;
  std::uint64_t steps = 0;
};

}  // namespace torvelle::chat

namespace torvelle {

struct ChatState {
  std::mutex turn;
  chat::ChatConversation conversation;  // under turn

  std::mutex stop_lock;
  std::stop_source stop;  // under stop_lock

  std::mutex view_lock;
  chat::ChatView published;  // under view_lock
};

}  // namespace torvelle

namespace torvelle::chat {

// Everything below but chat_current_view, emit_assistant_changed and chat_reset_for_profile
// requires the caller to hold the turn lock.
ChatView chat_view_of(const ChatConversation& c, bool busy);
Json chat_view_json(const ChatView& view);
Json chat_empty_view_json();
// Stores a copy as the published view, then sends "assistant-changed" with its JSON.
void emit_assistant_changed(ChatState& state, const ChatView& view);
// Without waiting: the conversation's own view when no turn runs, else the published one, busy.
ChatView chat_current_view(ChatState& state);

void chat_push_entry(ChatConversation& c, std::string_view role, std::string text);
// The item with this id, searching entries newest first (made-up ids repeat across steps).
void chat_set_tool_status(std::vector<ChatEntry>& entries, std::string_view id, std::string_view status,
                          std::optional<std::string> result);
// Results for every pending call (as errors with `text`), the items "rejected", then a flush.
void chat_reject_pending(ChatConversation& c, const std::string& text);
// Moves the latest step's results into one ToolResults message, in call order.
void chat_flush_tool_results(ChatConversation& c);
void chat_clear(ChatConversation& c);

// The stop signal of the running turn: a fresh one for a new turn, and cancelling the current.
std::stop_token chat_stop_fresh(ChatState& state);
void chat_stop_signal(ChatState& state);

// A profile was opened or locked: the running turn is stopped and the conversation emptied now
// or, when a turn still holds it, right after that turn; the empty view is published at once.
void chat_reset_for_profile(ChatState& state);

}  // namespace torvelle::chat
