// The tool table: the 60 tools offered to AI agents, in the order in which they are listed, each
// with its description, input-schema builder, required permission level and read-only flag. A
// constant shared by every thread without locking; schemas are built afresh on every call.
// Invariant: read_only is set exactly for the rows of level read (25 rows); create_draft alone
// needs full.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::mcp::tools {

enum class ToolLevel : std::uint8_t { Read = 0, Organize = 1, Full = 2 };

// "read", "organize", "full".
std::string_view tool_level_name(ToolLevel level);

struct ToolDef {
  std::string_view name;
  std::string_view description;
  Json (*input_schema)();
  ToolLevel level;
  bool read_only;
};

// All rows in table order.
std::span<const ToolDef> tool_table();
// The row whose name has exactly these bytes (no case folding, no trimming), or nullptr.
const ToolDef* tool_find(std::string_view name);
// The rows whose level is at most `level`, in table order.
std::vector<const ToolDef*> tools_at_or_below(ToolLevel level);

}  // namespace torvelle::mcp::tools
