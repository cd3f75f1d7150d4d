// Readers of MCP tool arguments: one JSON object of arguments, read by key with a length limit.
// Failures are plain English texts, as tool errors are. Only what reply templates need so far;
// the MCP tools subsystem fills in the rest. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::mcp {

// Missing key or null: none. A string of at most `max_chars` scalar values: the text. Longer:
// "{key} is longer than {max} characters"; another type: "{key} must be a string".
Result<std::optional<std::string>> tool_arg_str(const Json& args, std::string_view key, std::size_t max_chars);
// As tool_arg_str; a missing value fails with "{key} is required".
Result<std::string> tool_arg_str_required(const Json& args, std::string_view key, std::size_t max_chars);
// Missing or null: none; a JSON integer in the signed 64-bit range: the value; else
// "{key} must be an integer".
Result<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key);
// "no account with id {id}" when there is no such account; "database: {error}" on a failure.
Status account_exists_check(store::Connection& conn, std::int64_t account_id);

// The tool error for a program error: its display text (a Msg error's text alone).
AppError tool_error_display(const AppError& error);

}  // namespace torvelle::mcp
