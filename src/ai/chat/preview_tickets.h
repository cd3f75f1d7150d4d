// The previews of proposals that act on tickets and their outside tasks: each appends its detail
// lines and returns the title. Reads through the caller's connection; never fails and never
// writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// True when `name` is one of the ticket and outside-task tools this family shows.
bool ticket_preview_handles(std::string_view name);
std::string ticket_preview(store::Connection& conn, std::string_view name, const Json& args,
                           std::vector<std::string>& details);

}  // namespace torvelle::chat
