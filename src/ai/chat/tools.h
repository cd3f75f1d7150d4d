// The assistant's side of the tool engine: its ToolHost (level organize, actor "assistant",
// every Store hold at the turn's generation so a tool still running after a profile switch fails
// as a locked profile instead of writing into the next profile), the tools offered to the model,
// the run of one call on a blocking thread, the cut of a result for the model, the display labels
// and the text helpers the previews share. The host is shared by the turn and its tool tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat/state.h"
#include "ai/chat/step.h"
#include "lib/error.h"
#include "mcp/tools/dispatch.h"
#include "store/store.h"

namespace torvelle::chat {

class AssistantHost : public mcp::tools::ToolHost {
 public:
  AssistantHost(App& app, std::uint64_t generation) : app_(app), generation_(generation) {}

  store::Store& store() override;
  Result<store::StoreGuard> store_lock() override;
  mcp::tools::ToolLevel level() override { return mcp::tools::ToolLevel::Organize; }
  void mail_changed() override;
  void start_sync() override;
  bool syncing() override;
  void mcp_changed() override {}
  Result<std::string> secret(std::int64_t account_id) override;
  std::string actor() override { return "assistant"; }

  std::uint64_t generation() const { return generation_; }

 private:
  App& app_;
  std::uint64_t generation_;
};

// Every tool of the table up to organize, and of the full ones only create_draft, with its own
// description (in this chat a draft is only shown).
std::vector<OfferedTool> assistant_tools_offered();

// The label of a tool name in the UI language ("Tool" for any other name).
std::string tool_label(std::string_view name);

// The result text for the model: at most 16,000 characters and an English note when cut.
std::string tool_result_cut(std::string_view text);

struct ToolRunOutcome {
  std::string text;  // cut for the model
  bool failed = false;
};
// Runs one call on a blocking thread and waits for it; "Unknown tool: {}" for a name outside
// the table; an exception inside the tool is "tool crashed: {}".
ToolRunOutcome run_tool_blocking(AssistantHost& host, const std::string& name, const Json& args);
// Runs an approved or screened call: its item "running", then "done"/"error" with the result
// clipped to 400 characters; appends the ToolResult.
void assistant_run_tool(ChatConversation& c, AssistantHost& host, const ToolCall& call);

// One line "key: value" per argument, keys in ascending byte order.
std::vector<std::string> tool_args_lines(const Json& args);
// The account's address, "#id" when it does not exist, "(no account)" without an id.
std::string account_label(store::Connection& conn, std::optional<std::int64_t> account_id);

}  // namespace torvelle::chat
