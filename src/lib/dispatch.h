// The command dispatcher: every front-end call passes through invoke_handler (lib/command.h),
// which the shells call on their main thread. It finds the command by its exact name
// (command_find), then runs it by its kind: spawned commands move the whole call into a detached
// task and return at once; main-thread and inline commands run to their end before it returns.
// Each run reads the parameters in declared order (the first one missing or of the wrong type
// answers the dispatcher's failure naming command and key, and the body does not run), runs the
// body, and answers once: the result's JSON, or the failure's display text. A body that throws is
// answered with a failure too, so every call with a known name gets exactly one answer (only
// update_restart ends the process instead: a body that returns a discarded JSON value is not
// answered). The dispatcher keeps no state of its own.
#pragma once

#include <string_view>

#include "lib/command.h"

namespace torvelle {

struct App;
struct CommandDef;

// invoke_handler with an explicit application (tests; invoke_handler uses process_app()).
bool dispatch_call(App& app, CommandCall call);
// Runs `call` as the command `def` describes (the name is not looked at). `app` and `def`
// must outlive a spawned call.
void dispatch_def(App& app, const CommandDef& def, CommandCall call);

// The body of the inline command quit.
void dispatch_quit(App& app);

}  // namespace torvelle
