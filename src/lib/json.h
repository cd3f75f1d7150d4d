// Strict JSON: the one reader for command arguments and the files we keep, and typed readers for
// object members.
//
// json_parse_strict refuses what nlohmann accepts silently: a UTF-8 byte-order mark, a key twice in
// one object (nlohmann keeps the last), text after the value, and nesting deeper than a fixed
// limit (so a hostile file cannot make later recursive walks blow the stack). Invalid UTF-8 and
// lone surrogate escapes inside strings, comments, NaN and numbers that overflow a double are
// refused too. Errors are Msg errors in the UI language with the line and column of the fault.
//
// The member readers (json_get<T>, json_get_opt<T> and their short names) take exactly the JSON
// type of their field: integers only from integer literals (1.5, 1e2 and 1.0 are not integers)
// within the target type's range; unsigned fields refuse negatives; a required field refuses null;
// an optional field reads a missing key and null alike as absent. A failure is a JsonFieldError
// naming the key and the reason, so that a caller (the command dispatcher) can form its own
// message; it also converts to AppError and to any Result<T>, so TV_TRY works in functions that
// return Result:
//
//   auto id = TV_TRY(json_get_i64(args, "accountId"));
//   auto limit = TV_TRY(json_get_opt_u32(args, "limit"));
//
// Stateless; every function may be called from any thread. Error texts are made in the UI
// language current at the failure.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle {

inline constexpr std::size_t kJsonMaxDepth = 512;

struct JsonStrictOptions {
  // JSON pointers ("/app/ai/providers") of objects in which a repeated key is not an error: the
  // later member's value wins and the member keeps the place of the first one.
  std::span<const std::string_view> last_duplicate_wins = {};
  // Open objects and arrays allowed at once.
  std::size_t max_depth = kJsonMaxDepth;
};

Result<Json> json_parse_strict(std::string_view text, const JsonStrictOptions& options = {});

// Serialises `value`: compact for indent < 0, else pretty with `indent` spaces per level and no
// final newline. Non-ASCII text is written as UTF-8. Fails (Msg error with the writer's reason)
// when a string holds invalid UTF-8.
Result<std::string> json_dump(const Json& value, int indent = -1);

// Compact JSON that never fails: a string holding invalid UTF-8 is written with U+FFFD in place
// of each bad sequence. For texts handed on as they are (tool results to agents and the model).
std::string json_compact(const Json& value);

// The string elements of an array, in order; other elements are skipped, and a value that is
// not an array gives none.
std::vector<std::string> json_string_items(const Json& values);

// A JSON integer within the signed 64-bit range; anything else (a fraction, a string, an unsigned
// value past INT64_MAX) gives none.
std::optional<std::int64_t> json_int64(const Json& value);

// A copy of `value` with the members of every object, at any depth, in ascending byte order of
// the keys (the form of every JSON value the agent tools and the company views hand out).
Json json_sorted_keys(Json value);

// Why a member could not be read, with the key, for the caller's own messages.
struct JsonFieldError {
  enum class Reason : std::uint8_t {
    Missing,     // no such key (or the container is not an object)
    WrongType,   // another JSON type, null for a required field included
    OutOfRange,  // a number outside the target type's range (negative for unsigned)
    NotInteger,  // a number with a fraction or an exponent where an integer is due
  };

  std::string key;
  Reason reason = Reason::Missing;
  // The failing element when the field is an array.
  std::optional<std::size_t> index;
  // What the field takes, in the UI language ("an integer from 0 to 4294967295"); empty for Missing.
  std::string expected;
  // The whole message in the UI language: `key "limit": expected ..., found -1`.
  std::string text;

  AppError to_error() const { return AppError::msg(text); }
  // Lets TV_TRY pass a field failure out of a function that returns Result<T> or Status.
  template <class T>
  operator Result<T>() const {  // NOLINT: implicit by design
    return to_error();
  }
};

template <class T>
class [[nodiscard]] JsonResult {
 public:
  using value_type = T;
  JsonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}               // NOLINT
  JsonResult(JsonFieldError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const JsonFieldError& error() const& { return std::get<1>(v_); }
  JsonFieldError&& error() && { return std::get<1>(std::move(v_)); }

  operator Result<T>() && {  // NOLINT: implicit by design
    if (ok()) return std::move(*this).value();
    return error().to_error();
  }

 private:
  std::variant<T, JsonFieldError> v_;
};

// The value types the readers know; anything else is a compile error, not a link error.
template <class T>
inline constexpr bool kJsonScalar =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, double> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, Json>;
template <class T>
inline constexpr bool kJsonReadable = kJsonScalar<T>;
template <class T>
inline constexpr bool kJsonReadable<std::vector<T>> = kJsonScalar<T>;

template <class T>
concept JsonReadable = kJsonReadable<T>;

// `value` itself as T (an array element, a top-level value); `key` only names it in errors.
template <JsonReadable T>
JsonResult<T> json_as(const Json& value, std::string_view key);
// The member `key` of `object`, required. A `double` field takes any JSON number; a `Json` field
// any value (copied).
template <JsonReadable T>
JsonResult<T> json_get(const Json& object, std::string_view key);
// The member `key` of `object`; a missing key and null are both absent.
template <JsonReadable T>
JsonResult<std::optional<T>> json_get_opt(const Json& object, std::string_view key);

// The member `key`, or nullptr when it is missing or `object` is not an object. Never fails.
const Json* json_find(const Json& object, std::string_view key);
// Structured members read in place: a pointer into `object`, valid while it lives unchanged.
JsonResult<const Json*> json_get_object(const Json& object, std::string_view key);
JsonResult<const Json*> json_get_array(const Json& object, std::string_view key);
// As above, nullptr for a missing key or null.
JsonResult<const Json*> json_get_opt_object(const Json& object, std::string_view key);
JsonResult<const Json*> json_get_opt_array(const Json& object, std::string_view key);

// Short names for the common fields (ids, counts and times are i64).
inline JsonResult<std::int64_t> json_get_i64(const Json& o, std::string_view k) {
  return json_get<std::int64_t>(o, k);
}
inline JsonResult<std::int32_t> json_get_i32(const Json& o, std::string_view k) {
  return json_get<std::int32_t>(o, k);
}
inline JsonResult<std::uint64_t> json_get_u64(const Json& o, std::string_view k) {
  return json_get<std::uint64_t>(o, k);
}
inline JsonResult<std::uint32_t> json_get_u32(const Json& o, std::string_view k) {
  return json_get<std::uint32_t>(o, k);
}
inline JsonResult<double> json_get_f64(const Json& o, std::string_view k) { return json_get<double>(o, k); }
inline JsonResult<bool> json_get_bool(const Json& o, std::string_view k) { return json_get<bool>(o, k); }
inline JsonResult<std::string> json_get_string(const Json& o, std::string_view k) {
  return json_get<std::string>(o, k);
}
inline JsonResult<std::vector<std::int64_t>> json_get_i64_array(const Json& o, std::string_view k) {
  return json_get<std::vector<std::int64_t>>(o, k);
}
inline JsonResult<std::vector<std::string>> json_get_string_array(const Json& o, std::string_view k) {
  return json_get<std::vector<std::string>>(o, k);
}

inline JsonResult<std::optional<std::int64_t>> json_get_opt_i64(const Json& o, std::string_view k) {
  return json_get_opt<std::int64_t>(o, k);
}
inline JsonResult<std::optional<std::int32_t>> json_get_opt_i32(const Json& o, std::string_view k) {
  return json_get_opt<std::int32_t>(o, k);
}
inline JsonResult<std::optional<std::uint64_t>> json_get_opt_u64(const Json& o, std::string_view k) {
  return json_get_opt<std::uint64_t>(o, k);
}
inline JsonResult<std::optional<std::uint32_t>> json_get_opt_u32(const Json& o, std::string_view k) {
  return json_get_opt<std::uint32_t>(o, k);
}
inline JsonResult<std::optional<double>> json_get_opt_f64(const Json& o, std::string_view k) {
  return json_get_opt<double>(o, k);
}
inline JsonResult<std::optional<bool>> json_get_opt_bool(const Json& o, std::string_view k) {
  return json_get_opt<bool>(o, k);
}
inline JsonResult<std::optional<std::string>> json_get_opt_string(const Json& o, std::string_view k) {
  return json_get_opt<std::string>(o, k);
}
inline JsonResult<std::optional<std::vector<std::int64_t>>> json_get_opt_i64_array(const Json& o,
                                                                                   std::string_view k) {
  return json_get_opt<std::vector<std::int64_t>>(o, k);
}
inline JsonResult<std::optional<std::vector<std::string>>> json_get_opt_string_array(const Json& o,
                                                                                     std::string_view k) {
  return json_get_opt<std::vector<std::string>>(o, k);
}

}  // namespace torvelle
