// The preview of a proposed change to a mail rule: each setting the call changes with its old
// and new value, read with the same argument reader the change itself uses. Reads through the
// caller's connection; never fails and never writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_fwd.h"
#include "store/sqlite.h"

namespace torvelle::chat {

// Appends the changed settings (or "No changes") and the reminder about mail already there, and
// returns the title; arguments the change would refuse leave only the argument lines.
std::string rule_update_preview(store::Connection& conn, const Json& args, std::vector<std::string>& details);
// "2 (high)"; "no priority" without one.
std::string rule_priority_label(std::optional<std::int64_t> priority);
// The folders a rule watches, by path; "inbox" for the empty list, which means the inbox.
std::string watched_folders_label(store::Connection& conn, const std::vector<std::int64_t>& folder_ids);

}  // namespace torvelle::chat
