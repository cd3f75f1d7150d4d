/*
 * Runs one turn of the conversation, started either by a user message or by decisions on waiting
 * tool calls. chat_turn takes the turn lock, resolves the provider through turn_setup, builds the
 * TurnContext and passes it to message_steps or decision_steps, which change the conversation and
 * may enter assistant_tool_loop. Views are published along the way and once more at the end. The
 * conversation is changed only under the turn lock, so the helpers here rely on chat_turn holding
 * it.
 */
#include "ai/chat/turn.h"

#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai/chat/loop.h"
#include "ai/chat/prompt.h"
#include "ai/chat/tools.h"
#include "ai/config/config.h"
#include "ai/provider/provider.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::chat {

using ai::AiError;
using ai::AiResult;

namespace {

struct Setup {
  ChatProvider provider;
  std::uint64_t generation = 0;
};

AiResult<Setup> turn_setup(App& app) {
  Setup s;
  // The lambda limits the store lock to reading the configuration; the key is loaded after its
  // release. The generation is taken under the same lock, which ties the tool host to the profile
  // these settings came from.
  auto config = [&]() -> Result<ai::AiConfig> {
    auto g = TV_TRY(store::store_lock(*app.store));
    s.generation = g.generation();
    return ai::ai_model_resolve(g.conn());
  }();
  if (!config.ok()) return AiError::provider(error_display(config.error()));
  const ai::ModelEntry& entry = config->active_entry();
  const ai::ModelDefaults defaults = ai::ai_model_defaults(entry);
  auto key = ai::ai_key_load(*config, entry.id);
  if (!key.ok()) return std::move(key).error();
  // This only views the string held by key, so key must stay alive until the provider is built.
  std::optional<std::string_view> key_view;
  if (*key) key_view = **key;
  // The same checks, in the same order, as every other model call: model, key, https.
  auto built = ai::ai_provider_build(ai::ai_kind_code(entry.kind), defaults.base_url, defaults.model, key_view);
  if (!built.ok()) return std::move(built).error();
  s.provider.kind = built->kind() == ai::ProviderKind::Anthropic ? ChatKind::Anthropic : ChatKind::OpenAi;
  s.provider.base_url = built->base_url();
  s.provider.model = built->model();
  s.provider.key = built->key();
  return s;
}

void push_error(ChatConversation& c, std::string text) {
  chat_push_entry(c, "error", std::move(text));
  c.current_entry.reset();
}

std::string kind_change_text() {
  return i18n::tr(
      "Aktywny model AI jest innego rodzaju niż ten, z którym zaczęła się rozmowa. Zacznij nową rozmowę.",
      "The active AI model is a different kind than the one this conversation started with. Start a new "
      "conversation.");
}

// A conversation with no messages may change kind freely, since there is nothing stored to replay.
bool kind_changed(const ChatConversation& c, ChatKind kind) {
  return c.kind && *c.kind != kind && !c.messages.empty();
}

void message_steps(ChatConversation& c, const TurnContext& t, MessageInput& in) {
  if (kind_changed(c, t.provider.kind)) return push_error(c, kind_change_text());
  // Waiting calls are settled before the new user message is appended, because the protocols
  // expect results right after the calls.
  if (!c.pending_calls.empty()) {
    chat_reject_pending(c, i18n::tr("odrzucone przez użytkownika (napisał nową wiadomość zamiast decyzji)",
                                    "rejected by the user (wrote a new message instead of deciding)"));
  }
  c.kind = t.provider.kind;
  c.steps = 0;
  c.current_entry.reset();
  std::string text(unicode::trim(in.text));
  chat_push_entry(c, "user", text);
  AppContextBlock block;
  {
    auto g = t.host->store_lock();
    block = app_context_build(in.context, g.ok() ? &g->conn() : nullptr, runtime::clock().unix_seconds());
  }
  c.context_account = block.account;
  // The model gets the context block in front of the text, while the entry pushed above shows only
  // what the user typed.
  c.messages.emplace_back(UserMessage{block.text + text});
  t.publish(chat_view_of(c, true));
  assistant_tool_loop(c, t);
}

void decision_steps(ChatConversation& c, const TurnContext& t, const std::vector<Decision>& decisions) {
  // The stored replies belong to the kind the conversation started with; another kind's
  // provider would be handed messages it cannot read, so the calls keep waiting.
  if (kind_changed(c, t.provider.kind)) return push_error(c, kind_change_text());
  for (const auto& d : decisions) {
    auto it = std::find_if(c.pending_calls.begin(), c.pending_calls.end(),
                           [&](const ToolCall& call) { return call.id == d.id; });
    // An unknown id is skipped, and so is a second decision for the same call, because the first
    // one removed it.
    if (it == c.pending_calls.end()) continue;
    ToolCall call = std::move(*it);
    c.pending_calls.erase(it);
    std::erase_if(c.previews, [&](const ActionPreview& p) { return p.id == d.id; });
    // After a stop, an approved call is recorded as rejected, so it still gets a result.
    if (d.approve && !t.stop.stop_requested()) {
      assistant_run_tool(c, *t.host, call);
    } else {
      c.results.push_back(ToolResult{call.id, "odrzucone przez użytkownika", true});
      chat_set_tool_status(c.entries, call.id, "rejected", i18n::tr("Odrzucone", "Rejected"));
    }
    t.publish(chat_view_of(c, true));
  }
  // The model continues only once no call is left waiting: with three calls and two decisions, the
  // turn ends here. An empty call_order means there are no results to hand over.
  if (c.pending_calls.empty() && !c.call_order.empty()) {
    chat_flush_tool_results(c);
    assistant_tool_loop(c, t);
  }
}

}  // namespace

std::string chat_busy_text() {
  return i18n::tr("Asystent jeszcze pracuje nad poprzednią prośbą. Poczekaj albo zatrzymaj go.",
                  "The assistant is still working on the previous request. Wait or stop it.");
}

Result<ChatView> chat_turn(App& app, ChatState& state, TurnInput input) {
  // A second turn is refused at once instead of waiting for the first.
  std::unique_lock turn(state.turn, std::try_to_lock);
  if (!turn.owns_lock()) return AppError::msg(chat_busy_text());
  ChatConversation& c = state.conversation;

  auto setup = turn_setup(app);
  if (!setup.ok()) {
    // A setup failure becomes an entry in the conversation, and the caller still gets a view
    // instead of an error.
    push_error(c, ai::ai_error_text(setup.error()));
  } else {
    // The context holds a plain pointer to this local host, so the steps must finish within this
    // block.
    AssistantHost host(app, setup->generation);
    TurnContext t;
    t.provider = std::move(setup->provider);
    t.host = &host;
    t.stop = chat_stop_fresh(state);
    t.publish = [&state](const ChatView& v) { emit_assistant_changed(state, v); };
    t.system = assistant_system_prompt(i18n::ui_language());
    t.tools = assistant_tools_offered();
    if (auto* m = std::get_if<MessageInput>(&input)) {
      message_steps(c, t, *m);
    } else {
      decision_steps(c, t, std::get<std::vector<Decision>>(input));
    }
  }
  ChatView view = chat_view_of(c, false);
  emit_assistant_changed(state, view);
  return view;
}

}  // namespace torvelle::chat
