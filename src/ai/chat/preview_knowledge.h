// The previews of proposals that change what the AI is told: knowledge base entries and a
// folder's AI instructions. Both are shared between scopes, so each preview says which scope
// changes, the text before and after, and what applies afterwards. The changes are planned with
// the readers the tools use; reads through the caller's connection, never fails, never writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// True for save_knowledge, delete_knowledge and set_folder_ai_instructions.
bool knowledge_preview_handles(std::string_view name);
// Appends the detail lines and returns the title; arguments the tool would refuse give the
// argument lines under "Run: {}".
std::string knowledge_preview(store::Connection& conn, std::string_view name, const Json& args,
                              std::vector<std::string>& details);

}  // namespace torvelle::chat
