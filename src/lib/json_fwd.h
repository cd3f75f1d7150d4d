// The JSON value type of the core, without the full nlohmann header: ordered_json everywhere, so
// the member order we write is the order the front end and files see. Include
// <nlohmann/json.hpp> only in .cpp files that build or read values.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace torvelle {
using Json = nlohmann::ordered_json;
}  // namespace torvelle
