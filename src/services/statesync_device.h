// What the core uses of state sync: this computer's display name, recorded as the origin of the
// notes written here. State sync is not built yet; when it lands its own module takes this
// file's place.
#pragma once

#include <optional>
#include <string>

#include "lib/error.h"

namespace torvelle::store {
class Connection;
}

namespace torvelle::services {

// The setting "statesync.name" as stored when it holds more than white space, else the
// computer's host name, else none. On a connection the caller holds under the Store lock.
Result<std::optional<std::string>> statesync_device_name(store::Connection& conn);

}  // namespace torvelle::services
