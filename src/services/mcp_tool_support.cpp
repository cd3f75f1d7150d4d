/*
 * Helpers between tool calls and the core: one reads an integer argument, two turn an AppError
 * into the text of a ToolError, and one fetches a folder's instructions.
 */
#include "services/mcp_tool_support.h"

#include <nlohmann/json.hpp>

#include "store/sqlite.h"

namespace torvelle::services {

ToolResult<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key) {
  // Arguments that are not an object, JSON null included, count as lacking the key and are no
  // error.
  if (!args.is_object()) return std::optional<std::int64_t>();
  auto it = args.find(std::string(key));
  if (it == args.end()) return std::optional<std::int64_t>();
  if (it->is_number_integer()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return std::optional<std::int64_t>(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  // A key that is present but holds null, 3.0 or "3" ends here: nothing is converted or rounded.
  return ToolError{std::string(key) + " must be an integer"};
}

ToolError tool_db_error(const AppError& error) { return ToolError{"database: " + error.text()}; }

ToolError tool_error_display(const AppError& error) { return ToolError{error_display(error)}; }

Result<std::string> folder_exists_check(store::Connection& conn, std::int64_t folder_id) {
  // One query both proves that the folder exists and fetches its instructions.
  auto text =
      TV_TRY(store::query_optional<std::string>(conn, "SELECT ai_instructions FROM folders WHERE id = ?1", folder_id));
  if (!text) return msg_error("Nie ma takiego folderu.", "No such folder.");
  return *text;
}

}  // namespace torvelle::services
