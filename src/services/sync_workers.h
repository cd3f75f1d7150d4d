// What mail synchronisation starts of other subsystems' background work: the bill reader after
// every run, and one connectors pass beside the history tasks. Their subsystems (bills,
// connectors) fill these in; until then nothing is started.
// Any thread; none of them waits.
#pragma once

#include <stop_token>

namespace torvelle::store {
class Store;
}

namespace torvelle::services {

void invoice_worker_ensure(store::Store& store);
// One pass of the connector framework, run as its own task.
void connectors_background_pass(store::Store& store, std::stop_token stop);

}  // namespace torvelle::services
