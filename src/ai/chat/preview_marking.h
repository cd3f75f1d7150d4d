// The preview of a proposed marking of messages (read, flag, mail categories): what will be
// done, to which messages (a short list, or the filter in words with how many change now and
// how many on later calls), which categories will be created, and that the change reaches the
// mail server. The messages are chosen by the tool's own plan, so the numbers are the ones the
// tool would act on now. Reads through the caller's connection; never fails, never writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// Appends the detail lines and returns the title; a call the plan refuses gives the argument
// lines under "{action}: messages".
std::string mark_messages_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details);
// The display name of a folder role; any other text unchanged.
std::string folder_role_label(std::string_view role);

}  // namespace torvelle::chat
