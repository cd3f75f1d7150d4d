// One model step of the assistant: the whole conversation, the system prompt and the offered
// tools go out in one non-streaming request; the answer comes back as a StepReply (text, tool
// calls, the assistant message to store, usage and why the model stopped). Two protocols share
// the contract: Anthropic Messages and OpenAI-compatible chat completions. A step makes exactly
// one request: retries, waits, counting and tool runs belong to the loop. The stop token drops
// the exchange. Pure apart from the HTTP exchange; any thread, no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/state.h"
#include "ai/provider/ai_error.h"

namespace torvelle::chat {

struct OfferedTool {
  std::string name;
  std::string description;
  Json input_schema;
};

struct StepRequest {
  const std::string* system = nullptr;
  const std::vector<OfferedTool>* tools = nullptr;
  const std::vector<ChatMessage>* messages = nullptr;
};

struct StepUsage {
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
};

enum class StepStop : std::uint8_t { EndTurn = 0, ToolUse = 1, PauseTurn = 2, CutOff = 3, Refusal = 4 };

struct StepReply {
  std::string text;
  std::vector<ToolCall> tool_calls;
  Json content;
  StepUsage usage;
  StepStop stop = StepStop::EndTurn;
};

struct ChatProvider {
  ChatKind kind = ChatKind::Anthropic;
  std::string base_url;  // without trailing "/"
  std::string model;
  std::optional<std::string> key;  // always set for Anthropic
  bool is_openai_compatible() const { return kind == ChatKind::OpenAi; }
};

inline constexpr std::uint32_t kStepMaxTokens = 16000;

// The request bodies (exposed for the tests and the benchmark).
Json anthropic_step_body(const ChatProvider& p, const StepRequest& r);
Json openai_step_body(const ChatProvider& p, const StepRequest& r);
// The answers of a 2xx response.
ai::AiResult<StepReply> anthropic_step_read(std::string_view body);
ai::AiResult<StepReply> openai_step_read(std::string_view body);

// One request of the provider's kind.
ai::AiResult<StepReply> chat_step(const ChatProvider& p, const StepRequest& r, std::stop_token stop);

}  // namespace torvelle::chat
