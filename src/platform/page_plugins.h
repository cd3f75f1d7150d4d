// The shell operations a page may call itself ("plugin:" names): the application version and
// start-up error, the opener, the file and message dialogs and the two path helpers. Both the
// desktop bridge and the headless HTTP transport answer them through this one function, over the
// Shell's own dialog and opener operations, so a page sees the same answers on either.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/command.h"
#include "lib/json.h"
#include "lib/shell.h"

namespace torvelle::platform {

struct PageInfo {
  std::string version;
  std::function<std::optional<std::string>()> startup_error;
};

// Answers `name` (the whole "plugin:…" text) through `resolver`, exactly once; dialogs answer
// when the shell's `done` runs. Main thread. Unknown operations are refused by name.
void run_page_plugin(Shell& shell, const PageInfo& info, const std::string& name, const Json& args,
                     Resolver resolver);

// The refusal of a name that is neither a plug-in operation nor a command.
std::string page_call_not_found(std::string_view name);

}  // namespace torvelle::platform
