/*
 * Takes a user's request through the model step by step until there is an answer, a notice, an
 * error or a proposal to decide on. Each pass counts the request, calls the model with retries,
 * stores the reply in c.messages and gives its tool calls to handle_calls, which runs, refuses or
 * parks them. The conversation c carries the state between these parts: results are flushed only
 * when no call is pending, and a parked call ends the loop with c.pending_calls filled. The stop
 * token is checked around the slow parts.
 */
#include "ai/chat/loop.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_json.h"
#include "ai/chat/external/precheck.h"
#include "ai/chat/screen.h"
#include "ai/provider/budget.h"
#include "ai/usage.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"

namespace torvelle::chat {

using ai::AiError;
using ai::AiResult;

namespace {

std::string stopped_text() { return i18n::tr("Zatrzymano.", "Stopped."); }

// Clearing current_entry closes the assistant's entry, so text from a later step starts a new one
// below this notice or error.
void end_with(ChatConversation& c, std::string_view role, std::string text) {
  chat_push_entry(c, role, std::move(text));
  c.current_entry.reset();
}

// Called once for each step before the model is asked, so an error here means that no request goes
// out. Retries within the step are not counted again.
AiResult<void> count_request(AssistantHost& host) {
  auto g = host.store_lock();
  if (!g.ok()) return AiError::provider(error_display(g.error()));
  auto limit = ai::ai_daily_limit_get(g->conn());
  if (!limit.ok()) return AiError::provider(error_display(limit.error()));
  return ai::ai_request_count(g->conn(), ai::ai_usage_today(), *limit);
}

// Reading and writing share one hold of the lock, so another holder can't change the totals in
// between and have its change overwritten. Failures are ignored and the reply is still used.
void count_usage(AssistantHost& host, const StepUsage& u) {
  auto g = host.store_lock();
  if (!g.ok()) return;
  auto day = ai::ai_usage_day_read(g->conn(), ai::ai_usage_today());
  if (!day.ok()) return;
  day->input += u.input;
  day->cached += u.cached;
  day->output += u.output;
  (void)ai::ai_usage_day_write(g->conn(), *day);
}

struct Stopped {};
using StepOutcome = std::variant<StepReply, AiError, Stopped>;

// One step with its retries, raced against the stop signal: the stop token aborts a running
// request and ends a wait at once.
StepOutcome step_with_retries(const TurnContext& t, const StepRequest& request) {
  std::size_t waits = 0;
  for (;;) {
    if (t.stop.stop_requested()) return Stopped{};
    auto reply = chat_step(t.provider, request, t.stop);
    // A stop wins over a reply that has just arrived: the reply is dropped and the step ends as
    // stopped.
    if (t.stop.stop_requested()) return Stopped{};
    if (reply.ok()) return std::move(reply).value();
    AiError e = std::move(reply).error();
    // Only passing errors are tried again, once for each entry in retry_waits. With three waits
    // the model is called at most four times, and the last error is returned.
    if (!e.passing() || waits >= t.retry_waits.size()) return e;
    if (!runtime::clock().sleep_for(t.retry_waits[waits], t.stop)) return Stopped{};
    ++waits;
  }
}

void several_accounts_note(ChatConversation& c, AssistantHost& host,
                           const std::vector<std::pair<std::string, std::int64_t>>& several) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, account] : several) ids.push_back(account);
  // unique removes only equal neighbours, so the sort must come first. Accounts 5, 3 and 5 shrink
  // to 3 and 5 and give a note, while three calls on account 3 shrink to one id and give none.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() < 2) return;
  std::string names;
  if (auto g = host.store_lock(); g.ok()) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) names += ", ";
      names += account_label(g->conn(), ids[i]);
    }
  }
  const std::string note = i18n::trf(
      "Uwaga: ta prośba zmienia reguły lub ustawienia oceny na kilku kontach naraz ({}): {}",
      "Note: this request changes rules or assessment settings on several accounts at once ({}): {names}",
      {i18n::FmtArg(static_cast<unsigned long long>(ids.size())), i18n::arg("names", names)});
  for (auto& p : c.previews) {
    const bool listed = std::any_of(several.begin(), several.end(), [&](const auto& s) { return s.first == p.id; });
    if (!listed) continue;
    p.details.insert(p.details.begin(), note);
    p.warning = true;
  }
}

// Screens and applies every call of one reply. Returns when the step's calls are all handled.
void handle_calls(ChatConversation& c, const TurnContext& t, const std::vector<ToolCall>& calls) {
  // These lists describe the latest reply only; leftovers would mix its calls with those of an
  // earlier step. call_order keeps the model's order even when some results come later than
  // others.
  c.call_order.clear();
  for (const auto& call : calls) c.call_order.push_back(call.id);
  c.results.clear();
  c.pending_calls.clear();
  c.previews.clear();
  std::vector<std::pair<std::string, std::int64_t>> several;

  for (ToolCall call : calls) {
    // The precheck may rewrite the input, which is why the loop works on a copy of each call. It
    // runs before the item is built, so the summary shows the filled values.
    const std::optional<std::string> precheck_failure = zeltra_finish_precheck(*t.host, call, t.tools, t.stop);
    ChatToolItem item;
    item.id = call.id;
    item.name = call.name;
    item.label = tool_label(call.name);
    item.summary = call.input.is_object() ? agent_tools::tool_args_summary(call.input) : std::string();
    item.status = "running";
    current_assistant_entry(c).tools.push_back(std::move(item));
    if (precheck_failure) {
      c.results.push_back(ToolResult{call.id, *precheck_failure, true});
      chat_set_tool_status(c.entries, call.id, "error", *precheck_failure);
      continue;
    }

    // Both branches below replace this starting value, so a call never runs merely because it
    // could not be screened.
    Screened s{OutcomeRunNow{}, std::nullopt};
    {
      auto g = t.host->store_lock();
      if (!g.ok()) {
        s.outcome = OutcomeFailed{g.error()};
      } else {
        s = screen_tool_call(g->conn(), call, t.tools, c.context_account);
      }
    }

    if (std::holds_alternative<OutcomeRunNow>(s.outcome)) {
      if (t.stop.stop_requested()) {
        c.results.push_back(ToolResult{call.id, "stopped by the user", true});
        chat_set_tool_status(c.entries, call.id, "rejected", i18n::tr("zatrzymane", "stopped"));
      } else {
        assistant_run_tool(c, *t.host, call);
      }
    } else if (auto* p = std::get_if<OutcomeProposal>(&s.outcome)) {
      // A proposal gets no result yet. Its place in pending_calls keeps the step open until the
      // user decides, and the copy stored here includes the values the precheck filled in.
      c.pending_calls.push_back(call);
      c.previews.push_back(std::move(p->preview));
      if (s.account) several.emplace_back(call.id, *s.account);
      chat_set_tool_status(c.entries, call.id, "waiting", std::nullopt);
    } else if (auto* d = std::get_if<OutcomeDraft>(&s.outcome)) {
      c.results.push_back(ToolResult{call.id,
                                     "The draft is shown to the user in the assistant panel. Nothing was sent or "
                                     "saved; the user can open it in the editor, change it and decide whether to "
                                     "send it.",
                                     false});
      chat_set_tool_status(c.entries, call.id, "draft", i18n::tr("Szkic czeka w panelu", "The draft is waiting in the panel"));
      current_assistant_entry(c).drafts.push_back(std::move(d->draft));
    } else if (auto* r = std::get_if<OutcomeRefused>(&s.outcome)) {
      c.results.push_back(ToolResult{call.id, r->message, true});
      chat_set_tool_status(c.entries, call.id, "refused", r->title);
    } else {
      const std::string text = error_display(std::get<OutcomeFailed>(s.outcome).error);
      c.results.push_back(ToolResult{call.id, text, true});
      chat_set_tool_status(c.entries, call.id, "error", text);
    }
  }
  several_accounts_note(c, *t.host, several);
}

}  // namespace

std::string chat_stopped_rejection_text() {
  return i18n::tr("odrzucone przez użytkownika (zatrzymał asystenta)", "rejected by the user (stopped the assistant)");
}

ChatEntry& current_assistant_entry(ChatConversation& c) {
  // An index past the end is treated like a missing one, so a stale index leads to a new entry
  // instead of a bad access.
  if (!c.current_entry || *c.current_entry >= c.entries.size()) {
    chat_push_entry(c, "assistant", std::string());
    c.current_entry = c.entries.size() - 1;
  }
  return c.entries[*c.current_entry];
}

void append_assistant_text(ChatConversation& c, std::string_view text) {
  ChatEntry& e = current_assistant_entry(c);
  // A blank line separates the texts of steps that share one entry. Blank input would leave a
  // stray separator, so the callers check for text first.
  if (!e.text.empty()) e.text += "\n\n";
  e.text += unicode::trim(text);
}

void assistant_tool_loop(ChatConversation& c, const TurnContext& t) {
  for (;;) {
    if (t.stop.stop_requested()) return end_with(c, "notice", stopped_text());
    // c.steps lives in the conversation and this loop only raises it, so a pause for a decision
    // doesn't by itself give the request a fresh allowance.
    if (c.steps >= kMaxSteps) {
      return end_with(c, "notice",
                      i18n::trf("Asystent wykonał już {} kroków przy tej prośbie i zatrzymał się. Napisz „dalej”, "
                                "jeśli ma kontynuować.",
                                "The assistant has taken {MAX_STEPS} steps on this request and stopped. Type "
                                "“continue” if it should go on.",
                                {i18n::arg("MAX_STEPS", static_cast<unsigned long long>(kMaxSteps))}));
    }
    if (auto budget = count_request(*t.host); !budget.ok()) return end_with(c, "error", ai::ai_error_text(budget.error()));
    c.steps += 1;

    const StepRequest request{&t.system, &t.tools, &c.messages};
    StepOutcome outcome = step_with_retries(t, request);
    if (std::holds_alternative<Stopped>(outcome)) return end_with(c, "notice", stopped_text());
    if (auto* e = std::get_if<AiError>(&outcome)) return end_with(c, "error", ai::ai_error_text(*e));
    StepReply reply = std::move(std::get<StepReply>(outcome));

    count_usage(*t.host, reply.usage);

    const bool has_text = !unicode::trim(reply.text).empty();
    // The text is shown, but the reply is not added to c.messages, so a tool call that was cut
    // short can't stay there without a result.
    if (reply.stop == StepStop::CutOff) {
      if (has_text) append_assistant_text(c, reply.text);
      return end_with(c, "notice",
                      i18n::tr("Odpowiedź modelu została ucięta (limit długości). Poproś o krótszą odpowiedź albo "
                               "mniejszy zakres.",
                               "The model's response was cut off (length limit). Ask for a shorter answer or a "
                               "smaller scope."));
    }
    if (reply.stop == StepStop::Refusal) {
      return end_with(c, "error",
                      i18n::tr("Model odmówił odpowiedzi na tę prośbę.", "The model declined to answer this request."));
    }
    // The reply is stored before its tools run, because the results that follow answer the calls
    // in it. Only content is moved out; text and tool_calls are still used below.
    c.messages.emplace_back(AssistantMessage{std::move(reply.content)});
    if (has_text) append_assistant_text(c, reply.text);

    if (reply.tool_calls.empty()) {
      // A paused reply is unfinished although it has no tool calls. The next pass sends the
      // messages again with this part included, so the model can go on from it.
      if (reply.stop == StepStop::PauseTurn) {
        t.publish(chat_view_of(c, true));
        continue;
      }
      // The placeholder appears only when no entry is open. After earlier text or tools of this
      // request the entry exists, and an empty last reply adds nothing.
      if (!c.current_entry) append_assistant_text(c, i18n::tr("(brak odpowiedzi)", "(no response)"));
      c.current_entry.reset();
      return;
    }

    handle_calls(c, t, reply.tool_calls);
    // While a call is pending its result is missing, so the finished ones stay in c.results
    // instead of going to the model as an incomplete set.
    if (c.pending_calls.empty()) chat_flush_tool_results(c);
    if (!c.pending_calls.empty() && t.stop.stop_requested()) {
      // A stop pressed while the calls were screened leaves the turn to end here: the proposals
      // are rejected as chat_stop would have done, and the notice follows.
      chat_reject_pending(c, chat_stopped_rejection_text());
      t.publish(chat_view_of(c, true));
      return end_with(c, "notice", stopped_text());
    }
    t.publish(chat_view_of(c, true));
    // current_entry stays set on this path, unlike on the others that leave the loop, so work
    // after the decisions can continue in the same entry.
    if (!c.pending_calls.empty()) return;
  }
}

}  // namespace torvelle::chat
