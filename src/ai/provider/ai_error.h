// AiError: how a model call fails, as a value, from building the provider object through the
// budget, the HTTP exchange and the reading of the answer. Eleven kinds, numbered in the order
// below; the retry loop repeats RateLimited, Unavailable and Network. A provider's own text kept
// here never holds the API key: it is masked before the error is made. Becomes the user's text
// only at the edge, through ai_error_text. Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace torvelle::ai {

enum class AiErrorKind : std::uint8_t {
  NoKey = 0,
  KeyRejected = 1,      // text: the provider's (masked) message, may be empty
  RateLimited = 2,      // retry_after: whole seconds, when the provider gave them
  Unavailable = 3,      // status: the HTTP status
  Network = 4,          // text: the transport text
  Refused = 5,
  Truncated = 6,
  InvalidResponse = 7,  // text: the detail
  DailyLimit = 8,       // limit
  Config = 9,           // text: shown unchanged
  Provider = 10,        // text: the detail
};

struct AiError {
  AiErrorKind kind = AiErrorKind::Provider;
  std::string text;
  std::optional<std::uint64_t> retry_after;
  std::uint16_t status = 0;
  std::int64_t limit = 0;

  static AiError no_key() { return {AiErrorKind::NoKey, {}, {}, 0, 0}; }
  static AiError key_rejected(std::string message) { return {AiErrorKind::KeyRejected, std::move(message), {}, 0, 0}; }
  static AiError rate_limited(std::optional<std::uint64_t> after) { return {AiErrorKind::RateLimited, {}, after, 0, 0}; }
  static AiError unavailable(std::uint16_t status) { return {AiErrorKind::Unavailable, {}, {}, status, 0}; }
  static AiError network(std::string text) { return {AiErrorKind::Network, std::move(text), {}, 0, 0}; }
  static AiError refused() { return {AiErrorKind::Refused, {}, {}, 0, 0}; }
  static AiError truncated() { return {AiErrorKind::Truncated, {}, {}, 0, 0}; }
  static AiError invalid_response(std::string detail) {
    return {AiErrorKind::InvalidResponse, std::move(detail), {}, 0, 0};
  }
  static AiError daily_limit(std::int64_t limit) { return {AiErrorKind::DailyLimit, {}, {}, 0, limit}; }
  static AiError config(std::string message) { return {AiErrorKind::Config, std::move(message), {}, 0, 0}; }
  static AiError provider(std::string detail) { return {AiErrorKind::Provider, std::move(detail), {}, 0, 0}; }

  // Passing failures: the retry loop waits and repeats them.
  bool passing() const {
    return kind == AiErrorKind::RateLimited || kind == AiErrorKind::Unavailable || kind == AiErrorKind::Network;
  }
};

// The user's message for an AI call failure in the UI language.
std::string ai_error_text(const AiError& e);

template <class T>
class [[nodiscard]] AiResult {
 public:
  AiResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}       // NOLINT: implicit by design
  AiResult(AiError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const AiError& error() const& { return std::get<1>(v_); }
  AiError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, AiError> v_;
};

template <>
class [[nodiscard]] AiResult<void> {
 public:
  AiResult() = default;
  AiResult(AiError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const AiError& error() const& { return *error_; }
  AiError&& error() && { return std::move(*error_); }

 private:
  std::optional<AiError> error_;
};

}  // namespace torvelle::ai

// TV_TRY for AiResult inside a function returning AiResult.
#define TV_AI_TRY(expr)                             \
  ({                                                \
    auto tv_ai_try_result_ = (expr);                \
    if (!tv_ai_try_result_.ok())                    \
      return std::move(tv_ai_try_result_).error();  \
    std::move(tv_ai_try_result_).value();           \
  })
