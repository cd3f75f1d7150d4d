// The references of one state-sync record: a JSON array read into at most `limit` texts of 1 to
// 600 bytes without control characters. A ticket record's references are Message-IDs, taken
// without white space and angle brackets (normalize_message_id); other kinds' are taken as they
// are. Items that do not pass are dropped without a message. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle {

// White space trimmed, every leading "<" and trailing ">" removed, white space trimmed again.
std::string normalize_message_id(std::string_view id);

std::vector<std::string> read_sync_refs(const Json& items, std::string_view kind, std::size_t limit);

}  // namespace torvelle
