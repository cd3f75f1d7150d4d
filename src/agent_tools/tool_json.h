// JSON helpers of the agent tools: camelCase keys to snake_case with the time members turned into
// RFC 3339 texts, the priority names, the text clip and the one-line argument summary of the
// call logs. Every object these functions build keeps its keys in ascending byte order, as every
// tool result does. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::agent_tools {

// The names of priorities 0 to 5.
inline constexpr std::array<std::string_view, 6> kPriorityNames = {"unassessed", "critical", "high",
                                                                   "normal",     "low",      "negligible"};
// The name of a stored priority, clamped to 0..5.
std::string_view priority_name(std::int64_t priority);

// A copy with every object key rewritten ("A".."Z" become "_" and the lower-case letter) at any
// depth, each object's members sorted by the new key (of two that meet at one key, the one whose
// old key sorts last stays); a member whose new key is one of the time keys (at, due, date,
// last_sync, created_at, resolved_at, snoozed_until, last_message_at) and whose value is an
// integer in the signed 64-bit range becomes an RFC 3339 UTC text (null outside 0000..9999).
Json tool_json_snake_case(Json value);
// One object member through that conversion.
std::pair<std::string, Json> tool_result_entry(std::string_view key, Json value);
// camelCase to snake_case as above.
std::string tool_key_snake_case(std::string_view key);
// The first and last second that RFC 3339's four-digit years can write: 0000-01-01T00:00:00Z and
// 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kRfc3339First = -62167219200;
inline constexpr std::int64_t kRfc3339Last = 253402300799;
inline constexpr bool rfc3339_writable(std::int64_t seconds) {
  return seconds >= kRfc3339First && seconds <= kRfc3339Last;
}
// "2026-12-17T02:45:00Z", or null outside kRfc3339First..kRfc3339Last.
Json unix_to_rfc3339(std::int64_t seconds);
// The text as a JSON string value.
Json json_str(std::string_view text);

// Adds "priority_name" to an object whose "priority" is an integer; anything else is left alone.
void priority_name_add(Json& value);
// For each object element with a "name" member, a copy of that member's value.
std::vector<Json> attachment_name_values(const Json& attachments);

// The text itself when it has at most n characters, else its first n characters and "…".
std::string tool_text_clip(std::string_view text, std::size_t n);
// The keys of an object in ascending byte order.
std::vector<std::string> tool_args_keys_sorted(const Json& args);
// One line for the call logs: key=value items in key order, long texts as their length, other
// texts clipped to 60 characters in quotes, arrays and objects as their size; at most 300
// characters and "…".
std::string tool_args_summary(const Json& args);

}  // namespace torvelle::agent_tools
