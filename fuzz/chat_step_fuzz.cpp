// The assistant's two step readers take any body without crashing, and what the OpenAI-compatible
// reader stores for the conversation reads back as the same calls: each call's arguments text
// parses to the call's input, so a later request repeats the calls as they were taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/chat/step.h"
#include "lib/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelle;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto a = chat::anthropic_step_read(body); a.ok()) (void)json_compact(a->content);
  auto o = chat::openai_step_read(body);
  if (!o.ok()) return 0;
  const Json& stored = o->content;
  if (!stored.is_object()) return 0;  // a refusal stores nothing
  const auto it = stored.find("tool_calls");
  if (it == stored.end()) return 0;
  if (it->size() != o->tool_calls.size()) std::abort();
  for (std::size_t i = 0; i < o->tool_calls.size(); ++i) {
    const Json& fn = (*it)[i]["function"];
    auto back = json_parse_strict(fn["arguments"].get<std::string>());
    if (!back.ok() || *back != o->tool_calls[i].input) std::abort();
    if ((*it)[i]["id"] != o->tool_calls[i].id) std::abort();
  }
  const std::string system = "s";
  const std::vector<chat::OfferedTool> tools;
  const std::vector<chat::ChatMessage> messages{chat::AssistantMessage{stored}};
  const chat::ChatProvider provider{chat::ChatKind::OpenAi, "http://127.0.0.1:1", "m", std::nullopt};
  auto again = json_parse_strict(json_compact(chat::openai_step_body(provider, {&system, &tools, &messages})));
  if (!again.ok() || (*again)["messages"][1] != stored) std::abort();
  return 0;
}
