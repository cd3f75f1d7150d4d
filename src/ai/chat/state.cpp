/*
 * Keeps the conversation's bookkeeping and publishes it to the panel. Tool calls leave results
 * that are collected until a flush turns them into one message for the model, while the matching
 * panel items get their status by id. Views are copies, so they can be turned into JSON and sent
 * without touching the live conversation. Stopping and resetting work from outside a turn through
 * separate locks.
 */
#include "ai/chat/state.h"

#include <utility>

#include "lib/events.h"
#include "runtime/task.h"

namespace torvelle::chat {

namespace {

Json entry_json(const ChatEntry& e) {
  Json tools = Json::array();
  for (const auto& t : e.tools) {
    Json o = Json::object();
    o["id"] = t.id;
    o["name"] = t.name;
    o["label"] = t.label;
    o["summary"] = t.summary;
    o["status"] = t.status;
    o["result"] = t.result ? Json(*t.result) : Json(nullptr);
    tools.push_back(std::move(o));
  }
  Json drafts = Json::array();
  for (const auto& d : e.drafts) {
    Json o = Json::object();
    o["id"] = d.id;
    o["accountId"] = d.account_id;
    o["to"] = d.to;
    o["cc"] = d.cc;
    o["subject"] = d.subject;
    o["bodyMarkdown"] = d.body_markdown;
    // Absent optional values are written as null, so the key is present in every draft.
    o["inReplyToMessageId"] = d.in_reply_to_message_id ? Json(*d.in_reply_to_message_id) : Json(nullptr);
    o["ticketId"] = d.ticket_id ? Json(*d.ticket_id) : Json(nullptr);
    drafts.push_back(std::move(o));
  }
  Json o = Json::object();
  o["id"] = e.id;
  o["role"] = e.role;
  o["text"] = e.text;
  o["tools"] = std::move(tools);
  o["drafts"] = std::move(drafts);
  return o;
}

Json preview_json(const ActionPreview& p) {
  Json o = Json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["label"] = p.label;
  o["title"] = p.title;
  o["details"] = p.details;
  o["destructive"] = p.destructive;
  o["warning"] = p.warning;
  return o;
}

}  // namespace

ChatView chat_view_of(const ChatConversation& c, bool busy) {
  return ChatView{c.entries, c.previews, busy, c.steps};
}

Json chat_view_json(const ChatView& view) {
  Json entries = Json::array();
  for (const auto& e : view.entries) entries.push_back(entry_json(e));
  Json pending = Json::array();
  for (const auto& p : view.pending) pending.push_back(preview_json(p));
  Json o = Json::object();
  o["entries"] = std::move(entries);
  o["pending"] = std::move(pending);
  o["busy"] = view.busy;
  o["steps"] = view.steps;
  o["maxSteps"] = kMaxSteps;
  return o;
}

Json chat_empty_view_json() { return chat_view_json(ChatView{}); }

void emit_assistant_changed(ChatState& state, const ChatView& view) {
  {
    // The lock covers only the copy, so a reader in chat_current_view does not wait for the JSON
    // or the event. The view is stored first and stays stored even if it cannot be sent.
    std::lock_guard g(state.view_lock);
    state.published = view;
  }
  Json payload;
  try {
    payload = chat_view_json(view);
  } catch (const std::exception&) {
    return;  // a view that cannot be written is not sent
  }
  emit_event("assistant-changed", payload);
}

ChatView chat_current_view(ChatState& state) {
  // Holding the turn lock until the return keeps the conversation still while it is copied. If the
  // lock is taken, the published copy is used and marked busy, since it may date from before the
  // turn.
  std::unique_lock turn(state.turn, std::try_to_lock);
  if (turn.owns_lock()) return chat_view_of(state.conversation, false);
  std::lock_guard g(state.view_lock);
  ChatView v = state.published;
  v.busy = true;
  return v;
}

void chat_push_entry(ChatConversation& c, std::string_view role, std::string text) {
  // Ids start at 1 and grow by one; chat_clear resets the counter, so they repeat after a clear.
  c.last_entry_id += 1;
  ChatEntry e;
  e.id = c.last_entry_id;
  e.role = std::string(role);
  e.text = std::move(text);
  c.entries.push_back(std::move(e));
}

void chat_set_tool_status(std::vector<ChatEntry>& entries, std::string_view id, std::string_view status,
                          std::optional<std::string> result) {
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    // Newest item first as well: a made-up id ("call_0") comes back at every step of a turn.
    for (auto t = e->tools.rbegin(); t != e->tools.rend(); ++t) {
      if (t->id != id) continue;
      t->status = std::string(status);
      t->result = std::move(result);
      return;
    }
  }
}

// The results must be added before the flush, which keeps only those whose id is in call_order.
// The previews are cleared together with the calls because the two lists run in parallel.
void chat_reject_pending(ChatConversation& c, const std::string& text) {
  for (const auto& call : c.pending_calls) {
    c.results.push_back(ToolResult{call.id, text, true});
    chat_set_tool_status(c.entries, call.id, "rejected", text);
  }
  c.pending_calls.clear();
  c.previews.clear();
  chat_flush_tool_results(c);
}

void chat_flush_tool_results(ChatConversation& c) {
  // The order is taken out and cleared explicitly, since a moved-from vector has no guaranteed
  // content.
  std::vector<std::string> order = std::move(c.call_order);
  c.call_order.clear();
  std::vector<ToolResult> taken;
  // With the order a, b and results that arrived as b, a, the message holds a, b. Erasing each
  // match lets two calls with the same id take one result each, and the break is needed because
  // the erase invalidates the iterator.
  for (const auto& id : order) {
    for (auto r = c.results.begin(); r != c.results.end(); ++r) {
      if (r->tool_call_id != id) continue;
      taken.push_back(std::move(*r));
      c.results.erase(r);
      break;
    }
  }
  // Results that match no call in the order are dropped, and no empty message is added.
  c.results.clear();
  if (!taken.empty()) c.messages.emplace_back(ToolResultsMessage{std::move(taken)});
}

void chat_clear(ChatConversation& c) { c = ChatConversation{}; }

std::stop_token chat_stop_fresh(ChatState& state) {
  std::lock_guard g(state.stop_lock);
  // A stop request cannot be withdrawn, so each turn needs a new source. Tokens from the old one
  // keep their stopped state.
  state.stop = std::stop_source{};
  return state.stop.get_token();
}

void chat_stop_signal(ChatState& state) {
  std::lock_guard g(state.stop_lock);
  state.stop.request_stop();
}

void chat_reset_for_profile(ChatState& state) {
  // Signalled first, so that a running turn can end early and release the lock awaited below.
  chat_stop_signal(state);
  std::unique_lock turn(state.turn, std::try_to_lock);
  if (turn.owns_lock()) {
    chat_clear(state.conversation);
    turn.unlock();
  } else {
    // ChatState is a managed object and outlives every task.
    runtime::spawn([&state] {
      {
        std::lock_guard wait(state.turn);
        chat_clear(state.conversation);
      }
      // Sent again because the turn may have published its own view after the empty one sent
      // below. The inner scope has released the turn lock by now.
      emit_assistant_changed(state, ChatView{});
    });
  }
  emit_assistant_changed(state, ChatView{});
}

}  // namespace torvelle::chat
