// Provider answers: both readers take any body (deep nesting included) without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ai/provider/provider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)torvelle::ai::anthropic_answer_read(body);
  (void)torvelle::ai::openai_answer_read(body);
  (void)torvelle::ai::ai_error_body_message(400, std::nullopt, body, "key");
  return 0;
}
