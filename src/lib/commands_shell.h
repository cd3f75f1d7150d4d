// The bodies of the shell commands that run on the main thread, for the command table. Their
// arguments are scalars read by the dispatcher's own readers; update_status answers with the
// to_json of UpdateStatus.
#pragma once

#include "app/shell_commands.h"
#include "update/update_state.h"
