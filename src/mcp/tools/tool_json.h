// JSON helpers of the agent tools: camelCase keys to snake_case with the time members turned into
// RFC 3339 texts, and the small value makers the tool bodies share. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/json_fwd.h"

namespace torvelle::mcp::tools {

// A copy with every object key rewritten ("A".."Z" become "_" and the lower-case letter),
// recursively; a member whose new key is one of the time keys (at, due, date, last_sync,
// created_at, resolved_at, snoozed_until, last_message_at) and whose value is an integer becomes
// an RFC 3339 UTC text (null outside the calendar's range).
Json tool_json_snake_case(const Json& value);
// "2026-12-17T02:45:00Z", or null outside the years 0000 to 9999.
Json unix_to_rfc3339(std::int64_t seconds);
// The text as a JSON string value.
Json json_str(std::string_view text);

}  // namespace torvelle::mcp::tools
