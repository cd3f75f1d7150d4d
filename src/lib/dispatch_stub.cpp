// Placeholder until the command table lands: every name is unknown.
#include "lib/command.h"

namespace torvelle {
bool invoke_handler(CommandCall) { return false; }
}  // namespace torvelle
