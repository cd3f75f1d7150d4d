// The preview of a proposed reply template save: whether it adds or changes a template, for
// which scope, what happens to its shortcut, the text before and after, and which accounts keep
// their own version. Read with the tool's own argument reader, so "add" or "change" is decided
// as the tool will; reads through the caller's connection, never fails, never writes.
#pragma once

#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// Appends the detail lines and returns the title; arguments the tool would refuse give the
// argument lines under "Run: {}".
std::string reply_template_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details);

}  // namespace torvelle::chat
