// The previews of proposals that shape how mail is handled: mail rules, an account's assessment
// settings, folders, synchronisation and mail categories. Each appends its detail lines and
// returns the title; reads through the caller's connection, never fails and never writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// True when `name` is one of the rule, settings, folder and mail category tools shown here.
bool rules_preview_handles(std::string_view name);
std::string rules_preview(store::Connection& conn, std::string_view name, const Json& args,
                          std::vector<std::string>& details);

}  // namespace torvelle::chat
