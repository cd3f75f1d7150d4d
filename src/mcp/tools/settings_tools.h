// The agent tools for the profile's settings of mail handling: mail categories (list, create,
// rename or recolour, delete), a folder's own AI instructions, the knowledge base (list, read by
// title or words, save, delete) and reply templates (list as plain text, save). Bodies of
// tool_dispatch; each holds the Store lock from its first argument that needs the database to
// its answer, so a check and the write after it see the same rows. The listing tools hand text
// to agents under a character budget and say when they cut it.
#pragma once

#include <cstddef>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::mcp::tools {

class ToolHost;

inline constexpr std::size_t kKnowledgeReadBudget = 14000;
inline constexpr std::size_t kTemplateListBudget = 12000;

Result<Json> list_mail_categories_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> create_mail_category_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> update_mail_category_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> delete_mail_category_tool(ToolHost& host, store::Store& store, const Json& args);

Result<Json> set_folder_ai_instructions_tool(ToolHost& host, store::Store& store, const Json& args);

Result<Json> list_knowledge_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> read_knowledge_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> save_knowledge_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> delete_knowledge_tool(ToolHost& host, store::Store& store, const Json& args);

Result<Json> list_reply_templates_tool(ToolHost& host, store::Store& store, const Json& args);
Result<Json> save_reply_template_tool(ToolHost& host, store::Store& store, const Json& args);

}  // namespace torvelle::mcp::tools
