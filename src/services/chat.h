// The assistant's side of a profile change: its running turn is stopped and its conversation
// emptied, and the front end is told with "assistant-changed". The assistant chat is not built
// yet, so the only view there is is the empty one.
#pragma once

#include "lib/json_fwd.h"

namespace torvelle {
struct App;
struct ChatState;
}  // namespace torvelle

namespace torvelle::services {

// {"entries":[],"pending":[],"busy":false,"steps":0,"maxSteps":12}
Json chat_empty_view_json();
// Emits "assistant-changed" with `view` through the process event sink.
void emit_assistant_changed(const Json& view);

// Fires the stop signal of the running turn; empties the conversation at once when no turn
// holds its lock, else in an unregistered task that waits for the lock (and then announces the
// empty view again); announces the empty view at once in both cases.
void chat_reset_for_profile(ChatState& chat);

}  // namespace torvelle::services
