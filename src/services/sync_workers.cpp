#include "services/sync_workers.h"

namespace torvelle::services {

void invoice_worker_ensure(store::Store&) {}
void connectors_background_pass(store::Store&, std::stop_token) {}

}  // namespace torvelle::services
