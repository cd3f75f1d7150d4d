// What the ticket commands use of the connector framework: the pass over links between tickets
// and outside tasks (marking the tasks of closed tickets done, refreshing open ones). The
// connector framework is not built yet: the pass works on no link. When it lands, its own module
// takes this file's place.
#pragma once

#include <cstdint>
#include <optional>

#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::services {

// Whether it worked on at least one link; restricted to one ticket's links when one is given.
// Takes the Store lock itself for its database steps.
Result<bool> connector_links_pass(store::Store& store, std::optional<std::int64_t> ticket_id);

}  // namespace torvelle::services
