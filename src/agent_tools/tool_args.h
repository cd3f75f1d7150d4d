// The agent-tool kit: what every subsystem that offers tools to an AI agent shares (the MCP tools,
// the chat's tool previews, the client, company and knowledge tools), kept below all of them so
// that none borrows it from another. It knows nothing above the store; tool_json.h holds the JSON
// forms of tool results.
//
// Readers of the agent tools' arguments (one JSON object, read by key), the two existence checks
// and the error makers. Every failure is an AppError of kind Msg with a plain English text that
// names the key, as tool errors are; the dispatcher hands it to the agent unchanged. A missing
// key and a JSON null read alike except in tool_arg_lookup. Lengths count Unicode scalar values.
// Pure apart from the checks, which run on a connection the caller holds under the Store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::agent_tools {

// "{key} must be an integer" for anything but a JSON integer in the signed 64-bit range.
Result<std::optional<std::int64_t>> tool_arg_int(const Json& args, std::string_view key);
// As tool_arg_int; missing or null: "{key} is required". No range test.
Result<std::int64_t> tool_arg_int_required(const Json& args, std::string_view key);
// "{key} must be a string"; "{key} is longer than {cap} characters". Not trimmed.
Result<std::optional<std::string>> tool_arg_str(const Json& args, std::string_view key, std::size_t cap);
Result<std::string> tool_arg_str_required(const Json& args, std::string_view key, std::size_t cap);
// "{key} must be true or false".
Result<std::optional<bool>> tool_arg_bool(const Json& args, std::string_view key);
// As tool_arg_bool; missing or null is false.
Result<bool> tool_arg_flag(const Json& args, std::string_view key);
// The key "status": new, open, waiting or closed exactly.
Result<std::optional<std::string>> tool_arg_status(const Json& args);
// 1 to 500 ids greater than 0, in order, duplicates kept.
Result<std::vector<std::int64_t>> tool_arg_id_list(const Json& args, std::string_view key);
// The stored value (null included), or nullptr when the key is missing. Never fails.
const Json* tool_arg_lookup(const Json& args, std::string_view key);
// The elements that are JSON integers in the signed 64-bit range, in order.
std::vector<std::int64_t> json_id_list(const Json& values);

// Up to max_items texts, each trimmed, non-empty and of at most max_chars characters; none when
// the key is missing or null.
Result<std::optional<std::vector<std::string>>> tool_arg_str_list(const Json& args, std::string_view key,
                                                                  std::size_t max_items, std::size_t max_chars);
// An RFC 3339 time (its offset required) or a date YYYY-MM-DD taken as midnight UTC, in Unix
// seconds; none when missing or null. Both time readers refuse a time whose UTC second falls
// outside 0000-01-01T00:00:00Z..9999-12-31T23:59:59Z, which no result could write back.
Result<std::optional<std::int64_t>> tool_arg_time(const Json& args, std::string_view key);

// A time argument that can also be cleared: absent, null, or an RFC 3339 time.
struct TimeChange {
  enum class Kind : std::uint8_t { NotGiven, Clear, Set };
  Kind kind = Kind::NotGiven;
  std::int64_t at = 0;  // with Set
  bool operator==(const TimeChange&) const = default;
};
Result<TimeChange> tool_arg_time_or_null(const Json& args, std::string_view key);

// An RFC 3339 date-time ("2026-11-20T09:00:00Z", "2026-11-20T10:00:00+02:00", fractions dropped)
// to Unix seconds; none for anything else, a missing offset included.
std::optional<std::int64_t> rfc3339_parse(std::string_view text);

// "no account with id {id}" / "no ticket with id {id}"; "database: {error}" on a failure.
Status account_exists_check(store::Connection& conn, std::int64_t account_id);
Status ticket_exists_check(store::Connection& conn, std::int64_t ticket_id);

// A tool failure with a fixed text.
AppError tool_error_text(std::string_view text);
// A tool failure with a program error's display text in the UI language.
AppError tool_error_display(const AppError& error);
// "database: " and the database library's own text.
AppError tool_db_error(const AppError& error);

}  // namespace torvelle::agent_tools
