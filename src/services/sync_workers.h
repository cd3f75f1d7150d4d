// What mail synchronisation starts of another subsystem's background work: the bill reader after
// every run. The bills subsystem fills it in; until then nothing is started.
// Any thread; none of them waits.
#pragma once

namespace torvelle::store {
class Store;
}

namespace torvelle::services {

void invoice_worker_ensure(store::Store& store);

}  // namespace torvelle::services
