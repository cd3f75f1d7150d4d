/*
 * Renders one model step as JSON for either of two chat protocols, sends it over HTTP and reads
 * the answer into a StepReply. chat_step picks the protocol by the provider's kind, then runs a
 * body builder, post and the matching reader in that order; a failure in one of them ends the step
 * as an AiError. Fields missing from an answer mostly fall back to zero, null or empty text.
 * StepReply::content has the shape the same protocol's builder expects when it replays an
 * assistant message, so a stored reply must not be handed to the other builder.
 */
#include "ai/chat/step.h"

#include <set>
#include <utility>

#include "ai/provider/provider.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::chat {

using ai::AiError;
using ai::AiResult;

namespace {

constexpr std::string_view kNotJson = "odpowiedź dostawcy nie jest JSON-em";

// Reads a token counter leniently: a missing key, a non-object, a float or a negative number such
// as -5 counts as 0. Unsigned values are tested first because is_number_integer is also true for
// them, and going through int64 would spoil the largest ones.
std::uint64_t count_of(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

// The pointer leads into obj and is valid only while obj lives unchanged. A non-object gives
// nullptr as well, so lookups can be chained on a null value without checks in between. A key that
// holds JSON null still gives a non-null pointer.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string string_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Joins consecutive user blocks into one user message. Two tool results followed by typed text
// become a single message with three blocks, which keeps the results together right after the
// assistant message that made the calls.
void push_user_block(Json& messages, Json block) {
  if (!messages.empty()) {
    Json& last = messages.back();
    // The contains checks must come before the indexing, since operator[] on a mutable object
    // would insert a missing key as null.
    if (last.is_object() && last.contains("role") && last["role"] == "user" && last.contains("content") &&
        last["content"].is_array()) {
      last["content"].push_back(std::move(block));
      return;
    }
  }
  Json m = Json::object();
  m["role"] = "user";
  m["content"] = Json::array({std::move(block)});
  messages.push_back(std::move(m));
}

std::string compact(const Json& v) { return json_compact(v); }

// A key goes into a header line: a control character there would end the header or smuggle
// another one, so it fails like a broken connection before anything is sent.
bool key_is_sendable(std::string_view key) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and be
  // refused as control characters. Tab is the one control character let through.
  for (unsigned char c : key) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

AiResult<std::string> post(const ChatProvider& p, std::string_view path, std::vector<std::string> headers,
                           const Json& body, std::stop_token stop) {
  const std::string key = p.key.value_or("");
  if (!key_is_sendable(key)) {
    return AiError::network(i18n::tr("klucz API zawiera niedozwolone znaki", "the API key holds characters a header cannot carry"));
  }
  auto text = json_dump(body);
  if (!text.ok()) return AiError::provider(error_display(text.error()));
  auto response = ai::ai_http_post(p.base_url + std::string(path), headers, *text, std::move(stop));
  if (!response.ok()) return std::move(response).error();
  // An exchange that worked can still carry an error status, so the body reaches a reader only
  // after this check.
  if (auto st = ai::ai_error_body_message(response->status, response->retry_after, response->body, key); !st.ok())
    return std::move(st).error();
  return std::move(response->body);
}

}  // namespace

// Dereferences system, tools and messages without a check, so the caller must set all three even
// though StepRequest defaults them to null.
Json anthropic_step_body(const ChatProvider& p, const StepRequest& r) {
  Json body = Json::object();
  body["model"] = p.model;
  body["max_tokens"] = kStepMaxTokens;
  Json sys = Json::object();
  sys["type"] = "text";
  sys["text"] = *r.system;
  // In this protocol the tools come before the system prompt in the cached prefix, so one mark
  // here covers both. A later step can reuse them as long as neither has changed.
  sys["cache_control"] = Json{{"type", "ephemeral"}};
  body["system"] = Json::array({std::move(sys)});
  Json tools = Json::array();
  for (const auto& t : *r.tools) {
    Json o = Json::object();
    o["name"] = t.name;
    o["description"] = t.description;
    o["input_schema"] = t.input_schema;
    tools.push_back(std::move(o));
  }
  body["tools"] = std::move(tools);
  Json messages = Json::array();
  for (const auto& m : *r.messages) {
    if (const auto* u = std::get_if<UserMessage>(&m)) {
      Json block = Json::object();
      block["type"] = "text";
      block["text"] = u->text;
      push_user_block(messages, std::move(block));
    } else if (const auto* a = std::get_if<AssistantMessage>(&m)) {
      Json o = Json::object();
      o["role"] = "assistant";
      // Replays the stored block array as it was received, so blocks that the reader does not
      // interpret still return to the provider unchanged.
      o["content"] = a->content;
      messages.push_back(std::move(o));
    } else {
      for (const auto& res : std::get<ToolResultsMessage>(m).results) {
        Json block = Json::object();
        block["type"] = "tool_result";
        block["tool_use_id"] = res.tool_call_id;
        block["content"] = res.content;
        if (res.is_error) block["is_error"] = true;
        push_user_block(messages, std::move(block));
      }
    }
  }
  body["messages"] = std::move(messages);
  body["output_config"] = Json{{"effort", "medium"}};
  return body;
}

AiResult<StepReply> anthropic_step_read(std::string_view body) {
  auto parsed = json_parse_strict(body);
  if (!parsed.ok()) return AiError::invalid_response(std::string(kNotJson));
  const Json& answer = *parsed;
  StepReply reply;
  // A missing or non-string reason leaves the default EndTurn, while an unknown string is refused
  // below instead of being taken for a normal end.
  const Json* reason = member(answer, "stop_reason");
  if (reason && reason->is_string()) {
    const std::string r = reason->get<std::string>();
    if (r == "end_turn" || r == "stop_sequence") {
      reply.stop = StepStop::EndTurn;
    } else if (r == "tool_use") {
      reply.stop = StepStop::ToolUse;
    } else if (r == "pause_turn") {
      reply.stop = StepStop::PauseTurn;
    } else if (r == "max_tokens" || r == "model_context_window_exceeded") {
      reply.stop = StepStop::CutOff;
    } else if (r == "refusal") {
      reply.stop = StepStop::Refusal;
    } else {
      return AiError::invalid_response(
          i18n::trf("nieoczekiwany powód zakończenia: {}", "unexpected stop reason: {other}", {i18n::arg("other", r)}));
    }
  }
  // The whole content is kept before the blocks are interpreted, because the text and tool calls
  // drawn from it below are not enough to rebuild the message.
  const Json* content = member(answer, "content");
  reply.content = content ? *content : Json(nullptr);
  if (reply.content.is_array()) {
    std::set<std::string> ids;
    for (const auto& block : reply.content) {
      if (!block.is_object()) continue;
      const Json* type = member(block, "type");
      if (!type || !type->is_string()) continue;
      if (*type == "text") {
        const Json* text = member(block, "text");
        if (!text || !text->is_string()) continue;
        // Text blocks are separated by a blank line: "A" and "B" give "A\n\nB". An empty first
        // block adds no separator.
        if (!reply.text.empty()) reply.text += "\n\n";
        reply.text += text->get<std::string>();
      } else if (*type == "tool_use") {
        ToolCall call;
        call.id = string_member(block, "id");
        call.name = string_member(block, "name");
        const Json* input = member(block, "input");
        // The input is not validated here and may be null or a non-object; run_tool_blocking
        // replaces such a value with an empty object.
        call.input = input ? *input : Json(nullptr);
        // The id is what a decision and the result are matched by; the protocol wants each
        // result right after its call, so an answer we cannot match is not taken.
        if (call.id.empty() || !ids.insert(call.id).second) {
          return AiError::invalid_response(i18n::tr("wywołanie narzędzia bez jednoznacznego id",
                                                    "a tool call without a unique id"));
        }
        reply.tool_calls.push_back(std::move(call));
      }
    }
  }
  const Json* usage = member(answer, "usage");
  if (usage) {
    // Cache writes count as input and cache reads are kept apart. With 100 input, 2000 created and
    // 5000 read tokens, input is 2100 and cached is 5000.
    reply.usage.input = count_of(*usage, "input_tokens") + count_of(*usage, "cache_creation_input_tokens");
    reply.usage.cached = count_of(*usage, "cache_read_input_tokens");
    reply.usage.output = count_of(*usage, "output_tokens");
  }
  return reply;
}

Json openai_step_body(const ChatProvider& p, const StepRequest& r) {
  Json body = Json::object();
  body["model"] = p.model;
  Json messages = Json::array();
  messages.push_back(Json{{"role", "system"}, {"content", *r.system}});
  for (const auto& m : *r.messages) {
    if (const auto* u = std::get_if<UserMessage>(&m)) {
      messages.push_back(Json{{"role", "user"}, {"content", u->text}});
    } else if (const auto* a = std::get_if<AssistantMessage>(&m)) {
      // Here the stored content is a complete message with its role and tool calls, so it is
      // pushed as it stands, without the wrapper the Anthropic builder adds.
      messages.push_back(a->content);
    } else {
      for (const auto& res : std::get<ToolResultsMessage>(m).results) {
        Json o = Json::object();
        o["role"] = "tool";
        o["tool_call_id"] = res.tool_call_id;
        // A tool message in this protocol has no error flag, so the failure is told to the model
        // in the text itself.
        o["content"] = res.is_error ? "ERROR: " + res.content : res.content;
        messages.push_back(std::move(o));
      }
    }
  }
  body["messages"] = std::move(messages);
  Json tools = Json::array();
  for (const auto& t : *r.tools) {
    Json fn = Json::object();
    fn["name"] = t.name;
    fn["description"] = t.description;
    fn["parameters"] = t.input_schema;
    Json o = Json::object();
    o["type"] = "function";
    o["function"] = std::move(fn);
    tools.push_back(std::move(o));
  }
  body["tools"] = std::move(tools);
  body["max_tokens"] = kStepMaxTokens;
  body["stream"] = false;
  return body;
}

AiResult<StepReply> openai_step_read(std::string_view body) {
  auto parsed = json_parse_strict(body);
  if (!parsed.ok()) return AiError::invalid_response(std::string(kNotJson));
  const Json& answer = *parsed;
  StepReply reply;
  Json choice = nullptr;
  // Only the first choice is read. Without one, choice stays null, the lookups below find nothing
  // and the reply ends as an empty EndTurn.
  if (const Json* choices = member(answer, "choices"); choices && choices->is_array() && !choices->empty())
    choice = (*choices)[0];
  const Json* message = member(choice, "message");
  if (message && message->is_object()) {
    const Json* refusal = member(*message, "refusal");
    // Some answers carry refusal as null or empty text, which does not count. A real refusal
    // returns at once, so no tool call from the same message is taken.
    if (refusal && refusal->is_string() && !refusal->get_ref<const std::string&>().empty()) {
      reply.stop = StepStop::Refusal;
      reply.content = nullptr;
      return reply;
    }
    reply.text = string_member(*message, "content");
    const Json* calls = member(*message, "tool_calls");
    if (calls && calls->is_array()) {
      std::set<std::string> ids;
      std::size_t position = 0;
      for (const auto& element : *calls) {
        const Json* fn_ptr = member(element, "function");
        const Json fn = fn_ptr ? *fn_ptr : Json(nullptr);
        ToolCall call;
        // Arguments normally arrive as JSON text, but a ready object is accepted too. Blank text
        // or a missing field becomes {}, the text {"a":1} becomes that object, and text that does
        // not parse becomes null.
        const Json* args = member(fn, "arguments");
        if (args && args->is_object()) {
          call.input = *args;
        } else if (args && args->is_string()) {
          const auto& text = args->get_ref<const std::string&>();
          if (unicode::trim(text).empty()) {
            call.input = Json::object();
          } else {
            auto value = json_parse_strict(text);
            call.input = value.ok() ? *value : Json(nullptr);
          }
        } else {
          call.input = Json::object();
        }
        call.id = string_member(element, "id");
        // Servers repeat ids (or send none); a decision and a result find their call by id, so
        // an id seen before in this answer is made up like a missing one.
        if (call.id.empty() || ids.count(call.id)) call.id = "call_" + std::to_string(position);
        ids.insert(call.id);
        call.name = string_member(fn, "name");
        reply.tool_calls.push_back(std::move(call));
        ++position;
      }
    }
  }
  const Json* reason = member(choice, "finish_reason");
  const std::string finish = reason && reason->is_string() ? reason->get<std::string>() : std::string();
  // A cut-off or filtered answer keeps that status even when it holds tool calls. Otherwise the
  // calls themselves decide, so a server that reports "stop" alongside a call still yields
  // ToolUse.
  if (finish == "length") {
    reply.stop = StepStop::CutOff;
  } else if (finish == "content_filter") {
    reply.stop = StepStop::Refusal;
  } else {
    reply.stop = reply.tool_calls.empty() ? StepStop::EndTurn : StepStop::ToolUse;
  }
  // The message is rebuilt instead of copied from the answer, so that it carries the ids settled
  // above. Tool results refer to those ids, and the provider must find the same ones in the
  // replayed message.
  Json stored = Json::object();
  stored["role"] = "assistant";
  stored["content"] = reply.text.empty() ? Json(nullptr) : Json(reply.text);
  if (!reply.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& c : reply.tool_calls) {
      Json fn = Json::object();
      fn["name"] = c.name;
      // The protocol carries arguments as a string, so the parsed input is serialized again; a
      // null input is replayed as the text null.
      fn["arguments"] = compact(c.input);
      Json o = Json::object();
      o["id"] = c.id;
      o["type"] = "function";
      o["function"] = std::move(fn);
      calls.push_back(std::move(o));
    }
    stored["tool_calls"] = std::move(calls);
  }
  reply.content = std::move(stored);
  if (const Json* usage = member(answer, "usage")) {
    // prompt_tokens already includes the cached ones, so they are subtracted: 1000 prompt with 300
    // cached gives input 700. The clamp keeps the unsigned subtraction from wrapping: 1000 with
    // 1200 cached gives input 0 and cached 1000.
    const std::uint64_t prompt = count_of(*usage, "prompt_tokens");
    std::uint64_t cached = 0;
    if (const Json* details = member(*usage, "prompt_tokens_details")) cached = count_of(*details, "cached_tokens");
    if (cached > prompt) cached = prompt;
    reply.usage.input = prompt - cached;
    reply.usage.cached = cached;
    reply.usage.output = count_of(*usage, "completion_tokens");
  }
  return reply;
}

// The Anthropic path adds /v1 itself, while the other one appends only /chat/completions, so a
// version segment needed there must already be in base_url.
AiResult<StepReply> chat_step(const ChatProvider& p, const StepRequest& r, std::stop_token stop) {
  if (p.kind == ChatKind::Anthropic) {
    std::vector<std::string> headers{"x-api-key: " + p.key.value_or(""),
                                     "anthropic-version: " + std::string(ai::kAnthropicVersion)};
    auto body = post(p, "/v1/messages", std::move(headers), anthropic_step_body(p, r), std::move(stop));
    if (!body.ok()) return std::move(body).error();
    return anthropic_step_read(*body);
  }
  std::vector<std::string> headers;
  // Without a key the header is left out entirely instead of being sent with an empty token.
  if (p.key) headers.push_back("Authorization: Bearer " + *p.key);
  auto body = post(p, "/chat/completions", std::move(headers), openai_step_body(p, r), std::move(stop));
  if (!body.ok()) return std::move(body).error();
  return openai_step_read(*body);
}

}  // namespace torvelle::chat
