// The completion of a Zeltra task as the assistant proposes it: before the call is screened,
// its dates, work time and comment are checked and the missing ones filled like the Finish
// window does (which may ask the Zeltra system), so the preview and the approved run use the
// values that will be sent. Takes the Store lock only for its lookups and waits without it.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/chat/state.h"
#include "ai/chat/step.h"
#include "ai/chat/tools.h"

namespace torvelle::chat {

// Leaves the call unchanged, rewrites its four values, or gives the failure text.
std::optional<std::string> zeltra_finish_precheck(AssistantHost& host, ToolCall& call,
                                                  const std::vector<OfferedTool>& offered, std::stop_token stop);

}  // namespace torvelle::chat
