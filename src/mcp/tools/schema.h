// The input schemas of the agent tools: one outer object form and the property pieces several
// tools share. Every call builds a fresh value with its keys in byte order (arrays such as enum
// and required keep their order). The per-tool builders are in tool_defs.h. Pure; any thread.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json_fwd.h"

namespace torvelle::mcp::tools {

// {"additionalProperties": false, "properties": ..., "required": [...], "type": "object"}.
Json object_schema(Json properties, std::initializer_list<std::string_view> required);
// object_schema with no properties and nothing required.
Json empty_object_schema();
// {"description", "minimum": 1, "type": "integer"}.
Json id_property(std::string_view description);
// Priorities 0 to 5.
Json priority_property(std::string_view description);
// 1 to 20 names of 1 to 40 characters.
Json category_names_property(std::string_view description);
// The message filter of search_messages (with limit) and mark_messages (without).
Json mail_filter_properties(bool with_limit);

// The refusal of the first key of `args` (in byte order) that a schema closed with
// "additionalProperties": false does not declare, naming the declared key nearest to it by edit
// distance. None when every key is declared or `args` is not an object. Nested objects are left
// to the tools that read them (the message filter of mark_messages checks its own keys).
std::optional<std::string> schema_unknown_argument(const Json& schema, const Json& args);

}  // namespace torvelle::mcp::tools
