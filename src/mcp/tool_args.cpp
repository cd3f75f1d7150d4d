/*
 * Reads single values out of a JSON argument object and turns failures into plain texts for the
 * calling agent. Absent and null count as the same thing, an empty optional, and the required
 * variant builds on the optional one to turn that into an error.
 */
#include "mcp/tool_args.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"

namespace torvelle::mcp {

Result<std::optional<std::string>> tool_arg_str(const Json& args, std::string_view key, std::size_t max_chars) {
  const Json* v = json_find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return AppError::msg(std::string(key) + " must be a string");
  const auto& s = v->get_ref<const std::string&>();
  // Counted in characters, not bytes, so accented text is not cut short by its UTF-8 length.
  if (unicode::char_count(s) > max_chars) {
    return AppError::msg(std::string(key) + " is longer than " + std::to_string(max_chars) + " characters");
  }
  return std::optional<std::string>(s);
}

Result<std::string> tool_arg_str_required(const Json& args, std::string_view key, std::size_t max_chars) {
  auto v = TV_TRY(tool_arg_str(args, key, max_chars));
  if (!v) return AppError::msg(std::string(key) + " is required");
  return std::move(*v);
}

Result<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  // An unsigned value above INT64_MAX, such as 9223372036854775808, would turn negative in the
  // conversion below. A number written as 3.0 is a float and is refused too.
  if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX)) {
    return std::optional<std::int64_t>(v->get<std::int64_t>());
  }
  return AppError::msg(std::string(key) + " must be an integer");
}

Status account_exists_check(store::Connection& conn, std::int64_t account_id) {
  auto row = store::query_optional<std::int64_t>(conn, "SELECT id FROM accounts WHERE id = ?1", account_id);
  if (!row.ok()) return AppError::msg("database: " + row.error().text());
  if (!row->has_value()) return AppError::msg("no account with id " + std::to_string(account_id));
  return {};
}

AppError tool_error_display(const AppError& error) { return AppError::msg(error_display(error)); }

}  // namespace torvelle::mcp
