// The openai kind: chat completions, with the form of the JSON demand negotiated per server and
// model and remembered for the rest of the process.
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "ai/provider/provider.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::ai {

namespace {

// Guards the map below; the three accessors take it for each access, and it is not held during a
// request.
std::mutex g_memory_mutex;
// Hands out a reference to the shared map, so a caller must hold g_memory_mutex for as long as it
// uses the result. The map is built on first use.
std::map<std::string, FormatMode>& memory() {
  static std::map<std::string, FormatMode> m;
  return m;
}

constexpr std::string_view kJsonInstruction =
    "\n\nOdpowiedz wyłącznie jednym obiektem JSON (bez tekstu poza nim) zgodnym z tym schematem JSON:\n";

}  // namespace

// Returns a copy, so the mode stays valid after the lock is released.
std::optional<FormatMode> response_format_memory_get(const std::string& key) {
  std::lock_guard lock(g_memory_mutex);
  auto it = memory().find(key);
  if (it == memory().end()) return std::nullopt;
  return it->second;
}

void response_format_memory_set(const std::string& key, FormatMode mode) {
  std::lock_guard lock(g_memory_mutex);
  memory()[key] = mode;
}

// After this, the next request to any server starts again from JsonObject.
void response_format_memory_clear() {
  std::lock_guard lock(g_memory_mutex);
  memory().clear();
}

// The schema is written into the system text in each mode, because only JsonSchema also carries it
// in response_format; the other two modes would otherwise give the model no schema.
std::string openai_body(const AiProvider& provider, const AiRequest& request, FormatMode mode) {
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw.
  const std::string schema = request.schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json body;
  body["model"] = provider.model();
  body["messages"] = nlohmann::json::array({
      {{"role", "system"}, {"content", request.system + std::string(kJsonInstruction) + schema}},
      {{"role", "user"}, {"content", request.user}},
  });
  body["max_tokens"] = request.max_tokens;
  body["stream"] = false;
  if (mode == FormatMode::JsonObject) {
    body["response_format"] = {{"type", "json_object"}};
  } else if (mode == FormatMode::JsonSchema) {
    body["response_format"] = {{"type", "json_schema"},
                               {"json_schema", {{"name", "result"}, {"schema", request.schema}}}};
  }
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Refusal and finish reason are checked before the content, so a reply cut off by length is
// reported as Truncated even when it holds some text.
AiResult<AiCompletion> openai_answer_read(std::string_view body) {
  auto parsed = json_parse_strict(body);
  if (!parsed.ok()) return AiError::invalid_response("odpowiedź dostawcy nie jest JSON-em");
  const Json& answer = *parsed;
  const Json* choice = nullptr;
  if (const Json* choices = json_find(answer, "choices"); choices && choices->is_array() && !choices->empty())
    choice = &(*choices)[0];
  const Json* message = choice ? json_find(*choice, "message") : nullptr;
  if (message) {
    const Json* refusal = json_find(*message, "refusal");
    if (refusal && refusal->is_string() && !refusal->get_ref<const std::string&>().empty())
      return AiError::refused();
  }
  if (const Json* finish = choice ? json_find(*choice, "finish_reason") : nullptr; finish && finish->is_string()) {
    if (finish->get_ref<const std::string&>() == "length") return AiError::truncated();
    if (finish->get_ref<const std::string&>() == "content_filter") return AiError::refused();
  }
  AiCompletion out;
  if (const Json* content = message ? json_find(*message, "content") : nullptr; content && content->is_string())
    out.text = content->get<std::string>();
  // White space alone counts as empty. InvalidResponse is not a passing failure, so the retry loop
  // does not ask again.
  if (unicode::trim(out.text).empty()) return AiError::invalid_response(i18n::tr("pusta odpowiedź", "empty response"));
  if (const Json* usage = json_find(answer, "usage"); usage && usage->is_object()) {
    const std::uint64_t prompt = ai_usage_count(json_find(*usage, "prompt_tokens"));
    std::uint64_t cached = 0;
    if (const Json* details = json_find(*usage, "prompt_tokens_details"); details && details->is_object())
      cached = ai_usage_count(json_find(*details, "cached_tokens"));
    // prompt_tokens is taken to include the cached ones, so they are subtracted: 1000 with 300
    // cached gives input 700. The clamp keeps the unsigned subtraction from wrapping when a server
    // reports more cached than prompt tokens.
    if (cached > prompt) cached = prompt;
    out.input = prompt - cached;
    out.cached = cached;
    out.output = ai_usage_count(json_find(*usage, "completion_tokens"));
  }
  return out;
}

// Sends the request, stepping to another response format while the server rejects the current one.
// Each rejection moves one step on and None is last, so one call makes at most three posts.
AiResult<AiCompletion> openai_request(const AiProvider& provider, const AiRequest& request, std::stop_token stop) {
  const std::string memory_key = provider.base_url() + "|" + provider.model();
  // Formats are remembered per base URL and model, because two models behind one server may accept
  // different ones.
  FormatMode mode = response_format_memory_get(memory_key).value_or(FormatMode::JsonObject);
  const std::string key = provider.key().value_or("");
  std::vector<std::string> headers;
  // A provider of this kind may have no key, as with a local server; then no Authorization header
  // is sent.
  if (provider.key()) headers.push_back("Authorization: Bearer " + key);
  const std::string url = provider.base_url() + "/chat/completions";

  AiHttpResponse response;
  for (;;) {
    response = TV_AI_TRY(ai_http_post(url, headers, openai_body(provider, request, mode), stop));
    // Only a 400 or 422 that names the field counts as a format refusal. Other failures, and a
    // refusal already in None, leave the loop and become errors below.
    const bool format_refused = (response.status == 400 || response.status == 422) &&
                                response.body.find("response_format") != std::string::npos;
    if (format_refused && mode != FormatMode::None) {
      // JsonObject goes to JsonSchema, and JsonSchema to None. A remembered JsonSchema therefore
      // starts in the middle and never tries JsonObject.
      mode = mode == FormatMode::JsonObject ? FormatMode::JsonSchema : FormatMode::None;
      continue;
    }
    break;
  }
  if (auto st = ai_error_body_message(response.status, response.retry_after, response.body, key); !st.ok())
    return std::move(st).error();
  // Stored only after a 2xx status, so a 429 or 500 does not fix a format that the server has not
  // accepted.
  response_format_memory_set(memory_key, mode);

  return openai_answer_read(response.body);
}

}  // namespace torvelle::ai
