/*
 * Builds a checked AiProvider from settings, sends its requests over libcurl and reads the
 * Anthropic form of the answer. A completion picks the exchange by provider kind; either way the
 * body is posted by one shared function, a status outside 2xx is turned into an AiError, and only
 * then is the answer parsed. The helpers for error bodies, token counts and posting serve both
 * kinds. Requests share no curl handle, only the timeout and libcurl's one-time global start.
 */
#include "ai/provider/provider.h"
#include "lib/text_replace.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::ai {

namespace {

// Atomic because the limit may be changed while requests run on other threads. A request reads it
// once while it is set up, so a change affects only later ones.
std::atomic<std::int64_t> g_timeout_ms{std::chrono::milliseconds(kAiRequestTimeout).count()};

// Lets concurrent first requests start libcurl's global state exactly once.
std::once_flag g_curl_once;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `s` is lower-cased, so `prefix` must already be in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(s[i]) != prefix[i]) return false;
  return true;
}

// Each result is of kind Network, which the retry loop repeats. The texts are fixed, so curl's own
// wording does not reach the user.
AiError transport_error(CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT)
    return AiError::network(i18n::tr("upłynął czas oczekiwania", "timed out"));
  if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
    return AiError::network(i18n::tr("nie można się połączyć z serwerem", "can't connect to the server"));
  return AiError::network(i18n::tr("błąd połączenia", "connection error"));
}

// What the curl callbacks collect during one transfer. It lives on the stack of ai_http_post and
// is passed as a raw pointer, so it must outlast curl_easy_perform.
struct Exchange {
  std::stop_token stop;
  std::string body;
  std::optional<std::string> retry_after;
};

// curl may deliver the body in many pieces, hence the append. Returning fewer bytes than were
// given would make curl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body.append(data, size * n);
  return size * n;
}

// curl calls this once per header line, with text that is not zero-terminated, so the length comes
// from size * n. If the header is repeated within a block, the last one wins.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::string_view line(data, size * n);
  // A new status line (after a 1xx answer) starts a new header block.
  if (line.starts_with("HTTP/")) ex->retry_after.reset();
  constexpr std::string_view kName = "retry-after:";
  if (starts_with_nocase(line, kName)) {
    // The line end has to go, because retry_after_parse refuses control characters other than tab.
    std::string_view v = line.substr(kName.size());
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
    ex->retry_after = std::string(v);
  }
  return size * n;
}

// A non-zero return makes curl abort the transfer, which then comes back as the general
// "connection error".
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->stop.stop_requested() ? 1 : 0;
}

// Frees the handle and the header list on each way out of ai_http_post, early errors included. It
// must not be copied, or both copies would free the same pointers.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

// The first 200 scalar values of `s`.
std::string first_chars(std::string_view s, std::size_t n) { return std::string(unicode::cut_chars(s, n)); }


// nlohmann::json keeps object keys sorted, so equal requests give equal bytes. Invalid UTF-8 is
// replaced instead of throwing.
std::string dump_sorted(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string https_only_text() {
  return i18n::tr("Klucz API jest wysyłany tylko przez https (http tylko dla localhost).",
                  "The API key is sent only over https (http only for localhost).");
}

}  // namespace

void ai_http_timeout_set(std::chrono::milliseconds limit) { g_timeout_ms.store(limit.count()); }
std::chrono::milliseconds ai_http_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

// Decides by the host alone whether an address is plain http to this machine. A missing scheme
// counts as http: "localhost:8080/v1" gives the host "localhost" and true, while https and other
// schemes give false.
bool ai_url_is_local_http(std::string_view url) {
  std::string_view rest = unicode::trim(url);
  if (starts_with_nocase(rest, "http://")) rest.remove_prefix(7);
  else if (rest.find("://") != std::string_view::npos) return false;
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before the last "@" is user information, not the host: "localhost@other" is
  // judged as "other".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (authority.starts_with("[")) {
    // The brackets stay in the host, to match "[::1]" below, and a port after them is dropped. A
    // missing closing bracket means not local.
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = std::string(authority.substr(0, close + 1));
  } else if (authority.find(':') != authority.rfind(':')) {
    host = std::string(authority);  // a bare IPv6 address such as ::1
  } else {
    host = std::string(authority.substr(0, authority.find(':')));
  }
  for (char& c : host) c = ascii_lower(c);
  // Names are compared as text without a lookup, so another name that resolves to this machine
  // does not count.
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

// Kind 0 is Anthropic and any other number is OpenAi. Checks run in the order model, key, address,
// so with several settings wrong the user sees the first of these. An empty key counts as no key.
AiResult<AiProvider> ai_provider_build(std::uint8_t kind, std::string_view base_url, std::string_view model,
                                       std::optional<std::string_view> key) {
  if (unicode::trim(model).empty())
    return AiError::config(i18n::tr("Nie wybrano modelu: uzupełnij go w Ustawieniach (Analiza AI).",
                                    "No model selected: set one in Settings (AI Analysis)."));
  const ProviderKind k = kind == 0 ? ProviderKind::Anthropic : ProviderKind::OpenAi;
  if (k == ProviderKind::Anthropic && (!key || key->empty())) return AiError::no_key();
  // Trailing slashes are removed because the request paths are appended with a leading one; it
  // also gives both spellings of an address the same response-format memory entry.
  std::string url(unicode::trim(base_url));
  while (!url.empty() && url.back() == '/') url.pop_back();
  AiProvider p;
  p.kind_ = k;
  p.base_url_ = std::move(url);
  p.model_ = std::string(model);
  if (key && !key->empty()) p.key_ = std::string(*key);
  // The key would cross the network in clear: only https, or plain http to this machine.
  if (p.key_ && !starts_with_nocase(p.base_url_, "https://") && !ai_url_is_local_http(p.base_url_))
    return AiError::config(https_only_text());
  return p;
}

AiResult<AiCompletion> AiProvider::complete(const AiRequest& request, std::stop_token stop) const {
  return kind_ == ProviderKind::Anthropic ? anthropic_request(*this, request, std::move(stop))
                                          : openai_request(*this, request, std::move(stop));
}

// Reads only whole seconds: " 30 " gives 30 and "+5" gives 5, while "1.5" or the HTTP date form
// gives nothing, and the retry loop then uses its own wait.
std::optional<std::uint64_t> retry_after_parse(std::string_view value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  std::size_t b = 0, e = value.size();
  while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
  while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
  std::string_view v = value.substr(b, e - b);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n * 10 + d cannot overflow. At n = 1844674407370955161 the
    // digit 5 still fits, giving UINT64_MAX, and 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Maps the HTTP status to an error kind. The body adds only a message, taken from "error.message"
// or from "error" when that is a string; a body of another shape leaves it empty.
AiResult<void> ai_error_body_message(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                     std::string_view body, std::string_view key) {
  if (status >= 200 && status <= 299) return {};
  std::string message;
  if (auto parsed = json_parse_strict(body); parsed.ok() && parsed->is_object()) {
    const Json* err = json_find(*parsed, "error");
    if (err && err->is_object()) {
      const Json* m = json_find(*err, "message");
      if (m && m->is_string()) message = m->get<std::string>();
    } else if (err && err->is_string()) {
      message = err->get<std::string>();
    }
  }
  // Masking must come before the cut: a key lying across the 200-character limit would be
  // shortened first, would no longer match, and part of it would stay in the message.
  if (!key.empty()) message = replace_all(std::move(message), key, "***");
  message = first_chars(message, 200);
  if (status == 401 || status == 403) return AiError::key_rejected(std::move(message));
  if (status == 429) return AiError::rate_limited(retry_after);
  if (status >= 500 && status <= 599) return AiError::unavailable(status);
  // Other statuses land here, redirects too, since curl does not follow them by default. A 404
  // gives "HTTP 404: not found" with a message and "HTTP 404" without one.
  std::string detail = "HTTP " + std::to_string(status);
  if (!message.empty()) detail += ": " + message;
  return AiError::provider(std::move(detail));
}

// Runs one blocking POST. Any HTTP status that arrives counts as success here; callers must pass
// it to ai_error_body_message before reading the body.
AiResult<AiHttpResponse> ai_http_post(const std::string& url, const std::vector<std::string>& headers,
                                      const std::string& body, std::stop_token stop) {
  std::call_once(g_curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle c;
  if (!c.h) return AiError::provider("libcurl: cannot create a transfer");
  // A header value with a line break would split the request: refuse it as curl's other
  // invalid-request failures are refused.
  for (const auto& line : headers)
    if (line.find_first_of("\r\n") != std::string::npos) return transport_error(CURLE_BAD_FUNCTION_ARGUMENT);
  for (const auto& line : headers) c.headers = curl_slist_append(c.headers, line.c_str());
  c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
  // Without this curl waits for "100 Continue" before sending a body above 1 KB.
  c.headers = curl_slist_append(c.headers, "Expect:");
  if (!c.headers) return AiError::provider("libcurl: out of memory");

  Exchange ex{stop, {}, {}};
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would be wrong in a program with several
  // threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying, so `body` must stay unchanged until the transfer
  // ends. The explicit size on the next line spares curl a search for a terminating zero.
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  // Limits the whole transfer, from connecting to the last byte of the answer, not just a silent
  // period.
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(g_timeout_ms.load()));
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The same trust as every other TLS connection of the program: OpenSSL's default paths,
  // which SSL_CERT_FILE and SSL_CERT_DIR override.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(c.h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c.h, CURLOPT_CAPATH, dir);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &ex);
  // Progress callbacks are off by default; without this line on_progress would not run and a stop
  // request would go unnoticed.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) return transport_error(rc);
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  AiHttpResponse r;
  r.status = static_cast<std::uint16_t>(status);
  // A value that cannot be read is treated as if the header were missing.
  if (ex.retry_after) r.retry_after = retry_after_parse(*ex.retry_after);
  r.body = std::move(ex.body);
  return r;
}

// Missing, negative, fractional and non-numeric values count as 0, so odd usage data does not fail
// a good answer. Values above INT64_MAX also give 0, which means the sum of two counts still fits
// in 64 unsigned bits.
std::uint64_t ai_usage_count(const Json* value) {
  if (!value) return 0;
  // Must come first, because is_number_integer is also true for unsigned values.
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(INT64_MAX) ? v : 0;
  }
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : 0;
  }
  return 0;
}

std::string anthropic_body(const AiProvider& provider, const AiRequest& request) {
  nlohmann::json body;
  body["model"] = provider.model();
  body["max_tokens"] = request.max_tokens;
  // The system text is sent as a block instead of a plain string because cache_control attaches to
  // a block.
  body["system"] = nlohmann::json::array(
      {{{"type", "text"}, {"text", request.system}, {"cache_control", {{"type", "ephemeral"}}}}});
  body["messages"] = nlohmann::json::array({{{"role", "user"}, {"content", request.user}}});
  // The schema goes only here, not into the prompt text as in openai_body.
  body["output_config"] = {{"effort", request.effort},
                           {"format", {{"type", "json_schema"}, {"schema", request.schema}}}};
  return dump_sorted(body);
}

// The stop reason is checked before the text, so a partial answer is not returned as complete. A
// missing stop reason is accepted, but an unknown one is an InvalidResponse.
AiResult<AiCompletion> anthropic_answer_read(std::string_view body) {
  auto parsed = json_parse_strict(body);
  if (!parsed.ok()) return AiError::invalid_response("odpowiedź dostawcy nie jest JSON-em");
  const Json& answer = *parsed;
  const Json* stop_reason = answer.is_object() ? json_find(answer, "stop_reason") : nullptr;
  if (stop_reason && stop_reason->is_string()) {
    const auto reason = stop_reason->get<std::string>();
    if (reason == "refusal") return AiError::refused();
    if (reason == "max_tokens") return AiError::truncated();
    if (reason != "end_turn" && reason != "stop_sequence")
      return AiError::invalid_response(i18n::trf("nieoczekiwany powód zakończenia: {other}",
                                                 "unexpected stop reason: {other}", {i18n::arg("other", reason)}));
  }
  AiCompletion out;
  const Json* content = answer.is_object() ? json_find(answer, "content") : nullptr;
  if (content && content->is_array()) {
    // Text blocks are joined in order with nothing between them, so "ab" and "cd" give "abcd";
    // blocks of other types are skipped.
    for (const Json& block : *content) {
      if (!block.is_object()) continue;
      const Json* type = json_find(block, "type");
      const Json* text = json_find(block, "text");
      if (type && type->is_string() && type->get_ref<const std::string&>() == "text" && text && text->is_string())
        out.text += text->get_ref<const std::string&>();
    }
  }
  if (unicode::trim(out.text).empty()) return AiError::invalid_response(i18n::tr("pusta odpowiedź", "empty response"));
  const Json* usage = answer.is_object() ? json_find(answer, "usage") : nullptr;
  if (usage && usage->is_object()) {
    // Tokens written to the cache count as input and those read from it are kept apart, with no
    // subtraction as in the openai reader: 100 input, 400 written and 2000 read give input 500 and
    // cached 2000.
    out.input = ai_usage_count(json_find(*usage, "input_tokens")) +
                ai_usage_count(json_find(*usage, "cache_creation_input_tokens"));
    out.cached = ai_usage_count(json_find(*usage, "cache_read_input_tokens"));
    out.output = ai_usage_count(json_find(*usage, "output_tokens"));
  }
  return out;
}

// One post without format negotiation. ai_provider_build refuses this kind without a key, so the
// empty fallback does not arise for providers built there.
AiResult<AiCompletion> anthropic_request(const AiProvider& provider, const AiRequest& request,
                                         std::stop_token stop) {
  const std::string key = provider.key().value_or("");
  std::vector<std::string> headers = {"x-api-key: " + key, "anthropic-version: " + std::string(kAnthropicVersion)};
  auto response = TV_AI_TRY(ai_http_post(provider.base_url() + "/v1/messages", headers,
                                          anthropic_body(provider, request), std::move(stop)));
  if (auto st = ai_error_body_message(response.status, response.retry_after, response.body, key); !st.ok())
    return std::move(st).error();
  return anthropic_answer_read(response.body);
}

}  // namespace torvelle::ai
