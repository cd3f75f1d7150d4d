// What the folder AI tool preparation needs of the MCP tool implementations: the tool-error
// value (an English text for the AI caller), the integer argument reader and the error
// conversions, and the folder existence check. The MCP tool subsystem owns these; when it lands
// its own module takes this header's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

struct ToolError {
  std::string text;
};

template <class T>
class ToolResult {
 public:
  ToolResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit by design
  ToolResult(ToolError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const ToolError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ToolError> v_;
};

// None when the key is absent; the integer when it is one; otherwise a tool error naming the key.
ToolResult<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key);
// "database: " and the database error's text.
ToolError tool_db_error(const AppError& error);
// The error's display text.
ToolError tool_error_display(const AppError& error);
// The folder's own stored AI instructions; "No such folder." without a row.
Result<std::string> folder_exists_check(store::Connection& conn, std::int64_t folder_id);

}  // namespace torvelle::services
