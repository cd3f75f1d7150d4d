/*
 * Reads the arguments of the assistant's commands and starts, stops, clears or reports a chat
 * turn. The readers turn raw JSON into a ChatContext or Decisions and give the first error they
 * meet. Sending and deciding both go through chat_turn and answer its view as JSON. Stopping and
 * clearing change the conversation only while they hold state.turn, which they try once.
 */
#include "ai/chat/commands.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/chat/loop.h"
#include "ai/chat/setup.h"
#include "i18n/i18n.h"
#include "lib/commands_bind.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::chat {

namespace {

constexpr std::size_t kMaxMessageChars = 20000;

JsonResult<std::vector<std::int64_t>> id_list(const Json& o, std::string_view key) {
  auto v = json_get_opt<std::vector<std::int64_t>>(o, key);
  if (!v.ok()) return std::move(v).error();
  return v->value_or(std::vector<std::int64_t>{});
}

}  // namespace

JsonResult<ChatContext> chat_context_read(const Json& value) {
  if (!value.is_object()) return command_arg_invalid("context", i18n::tr("oczekiwano obiektu", "an object was expected"));
  ChatContext c;
  auto view = json_get_opt<std::string>(value, "view");
  if (!view.ok()) return std::move(view).error();
  c.view = std::move(*view);
  // Each pair ties a JSON key to the member of c it fills, so the four ids share one check. An
  // absent key leaves its slot empty.
  for (auto [key, slot] : {std::pair{"accountId", &c.account_id}, std::pair{"folderId", &c.folder_id},
                           std::pair{"openMessageId", &c.open_message_id}, std::pair{"openTicketId", &c.open_ticket_id}}) {
    auto v = json_get_opt<std::int64_t>(value, key);
    if (!v.ok()) return std::move(v).error();
    *slot = *v;
  }
  auto messages = id_list(value, "selectedMessageIds");
  if (!messages.ok()) return std::move(messages).error();
  c.selected_message_ids = std::move(*messages);
  auto tickets = id_list(value, "selectedTicketIds");
  if (!tickets.ok()) return std::move(tickets).error();
  c.selected_ticket_ids = std::move(*tickets);
  return c;
}

JsonResult<Decisions> chat_decisions_read(const Json& value) {
  if (!value.is_array()) return command_arg_invalid("decisions", i18n::tr("oczekiwano tablicy", "an array was expected"));
  Decisions out;
  // Order and duplicates are kept as given. One bad element fails the whole list, so a partly read
  // set of decisions never reaches a turn.
  for (const auto& element : value) {
    auto id = json_get<std::string>(element, "id");
    if (!id.ok()) return std::move(id).error();
    auto approve = json_get<bool>(element, "approve");
    if (!approve.ok()) return std::move(approve).error();
    out.items.push_back(Decision{std::move(*id), *approve});
  }
  return out;
}

Result<Json> chat_send(App& app, ChatState& state, std::string text, std::optional<ChatContext> context) {
  const std::string trimmed(unicode::trim(text));
  // Both checks use the trimmed text: a message of only spaces counts as empty, and padding
  // doesn't count towards the limit.
  if (trimmed.empty()) return AppError::msg("Wpisz, o co chodzi.");
  if (unicode::char_count(trimmed) > kMaxMessageChars) {
    return AppError::msg(i18n::tr("Wiadomość jest za długa (najwyżej 20 000 znaków).",
                                  "The message is too long (20,000 characters at most)."));
  }
  auto view = TV_TRY(chat_turn(app, state, MessageInput{context.value_or(ChatContext{}), trimmed}));
  return chat_view_json(view);
}

Result<Json> chat_decide(App& app, ChatState& state, Decisions decisions) {
  auto view = TV_TRY(chat_turn(app, state, std::move(decisions.items)));
  return chat_view_json(view);
}

void chat_stop(ChatState& state) {
  // The signal goes out before the lock is tried, because a running turn holds that lock: this
  // call then returns early and the signal is all the turn gets.
  chat_stop_signal(state);
  std::unique_lock turn(state.turn, std::try_to_lock);
  if (!turn.owns_lock()) return;  // the running turn does the rest
  ChatConversation& c = state.conversation;
  // With no turn running, proposals may still be waiting for an answer. They are rejected here,
  // since no loop is there to do it.
  if (!c.pending_calls.empty()) {
    chat_reject_pending(c, chat_stopped_rejection_text());
    chat_push_entry(c, "notice", i18n::tr("Zatrzymano.", "Stopped."));
    c.current_entry.reset();
  }
  emit_assistant_changed(state, chat_view_of(c, false));
}

Result<Json> chat_reset(ChatState& state) {
  std::unique_lock turn(state.turn, std::try_to_lock);
  // A running turn still works on the conversation, so the reset is refused instead of clearing it
  // under that turn.
  if (!turn.owns_lock()) return AppError::msg(chat_busy_text());
  chat_clear(state.conversation);
  emit_assistant_changed(state, ChatView{});
  return chat_empty_view_json();
}

Json chat_status(store::Store& store, ChatState& state) {
  ChatView view = chat_current_view(state);
  Json o = Json::object();
  o["setup"] = ai::chat_setup_json(ai::chat_model_resolve(store));
  o["view"] = chat_view_json(view);
  return o;
}

}  // namespace torvelle::chat
