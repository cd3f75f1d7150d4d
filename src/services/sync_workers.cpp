/*
 * Returns at once, leaving the store unused and starting no thread.
 */
#include "services/sync_workers.h"

namespace torvelle::services {

void invoice_worker_ensure(store::Store&) {}

}  // namespace torvelle::services
