// The AI call layer: the provider object built from a resolved model entry, one model request
// (AiRequest -> AiCompletion or AiError), and the HTTP exchange both provider kinds share.
// Each attempt makes its own libcurl easy handle (no connection reuse) with a total time limit,
// certificate checks on, an empty "Expect:" header and a progress callback that aborts the
// transfer as soon as the caller's stop token fires. Bodies are compact JSON with the keys sorted
// at every level; answers are parsed with a nesting limit, so a hostile answer is "not JSON",
// never a crash. An API key is never sent over plain http to a host other than this machine.
// The provider object is immutable: any number of threads may run requests on it at once. The
// openai kind's remembered format modes (openai_request) are the one shared mutable state,
// behind their own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider/ai_error.h"
#include "lib/json_fwd.h"

namespace torvelle::ai {

enum class ProviderKind : std::uint8_t { Anthropic = 0, OpenAi = 1 };

struct AiRequest {
  std::string system;
  std::string user;
  nlohmann::json schema;  // the answer's JSON schema; std::map keeps its keys sorted
  std::string effort;     // sent by the anthropic kind only
  std::uint32_t max_tokens = 0;
};

struct AiCompletion {
  std::string text;  // as received, untrimmed
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
};

class AiProvider {
 public:
  ProviderKind kind() const { return kind_; }
  const std::string& base_url() const { return base_url_; }
  const std::string& model() const { return model_; }
  const std::optional<std::string>& key() const { return key_; }

  // One attempt: anthropic_request or openai_request by kind.
  AiResult<AiCompletion> complete(const AiRequest& request, std::stop_token stop = {}) const;

 private:
  friend AiResult<AiProvider> ai_provider_build(std::uint8_t kind, std::string_view base_url,
                                                std::string_view model, std::optional<std::string_view> key);
  ProviderKind kind_ = ProviderKind::Anthropic;
  std::string base_url_;
  std::string model_;
  std::optional<std::string> key_;
};

// Kind 0 is anthropic, any other value openai. Fails with Config for an empty model or a key
// that would travel over plain http to another machine, NoKey for anthropic without a key.
AiResult<AiProvider> ai_provider_build(std::uint8_t kind, std::string_view base_url, std::string_view model,
                                       std::optional<std::string_view> key);

AiResult<AiCompletion> anthropic_request(const AiProvider& provider, const AiRequest& request,
                                         std::stop_token stop = {});
AiResult<AiCompletion> openai_request(const AiProvider& provider, const AiRequest& request,
                                      std::stop_token stop = {});

// The answer of a 2xx response of each kind, read into the completion (pure).
AiResult<AiCompletion> anthropic_answer_read(std::string_view body);
AiResult<AiCompletion> openai_answer_read(std::string_view body);

// ---- the shared HTTP exchange (also used by the assistant's own step calls) ---------------

inline constexpr std::string_view kAnthropicVersion = "2026-10-21";
inline constexpr std::chrono::seconds kAiRequestTimeout{180};

struct AiHttpResponse {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  std::string body;
};

// POSTs `body` as application/json to `url` with the extra header lines ("name: value").
AiResult<AiHttpResponse> ai_http_post(const std::string& url, const std::vector<std::string>& headers,
                                      const std::string& body, std::stop_token stop = {});
// The total time limit of one request (180 s; tests lower it). Process-wide.
void ai_http_timeout_set(std::chrono::milliseconds limit);
std::chrono::milliseconds ai_http_timeout();

// A retry-after header value as whole seconds: visible ASCII and tabs only, trimmed, an
// optional "+", decimal digits within 64 bits; anything else (an HTTP date) is none.
std::optional<std::uint64_t> retry_after_parse(std::string_view value);
// Success for a 2xx status, else the AiError of the status with the provider's message, the
// key masked as "***" and cut to 200 characters.
AiResult<void> ai_error_body_message(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                     std::string_view body, std::string_view key);

// "localhost", "127.0.0.1", "[::1]", "::1": the hosts a key may reach over plain http.
bool ai_url_is_local_http(std::string_view url);

// The request bodies, compact with sorted keys (exposed for the golden tests).
std::string anthropic_body(const AiProvider& provider, const AiRequest& request);
enum class FormatMode : std::uint8_t { JsonObject = 0, JsonSchema = 1, None = 2 };
std::string openai_body(const AiProvider& provider, const AiRequest& request, FormatMode mode);

// The openai kind's memory of the accepted format per "base URL|model" (process-wide).
std::optional<FormatMode> response_format_memory_get(const std::string& key);
void response_format_memory_set(const std::string& key, FormatMode mode);
void response_format_memory_clear();  // tests

// A JSON integer from 0 to 2^63 - 1, else 0.
std::uint64_t ai_usage_count(const Json* value);

}  // namespace torvelle::ai
