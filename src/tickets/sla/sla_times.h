// Reading a reply-time map ("minutes per ticket priority") from a JSON value, as accounts and
// companies carry it. The map is ordered by the keys' bytes; keys are taken as written and the
// minutes are not range-tested (zero and negative pass). Pure; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::sla {

using SlaTimes = std::map<std::string, std::int64_t>;

// A JSON object of 64-bit integers; anything else fails with the JSON reader's type message
// (`key` names the value in it).
Result<SlaTimes> sla_times_from_json(const Json& value, std::string_view key = "sla");

}  // namespace torvelle::sla
