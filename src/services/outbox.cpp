/*
 * Both functions return at once and change nothing.
 */
#include "services/outbox.h"

namespace torvelle::services {

void outbox_flush_undo(App&) {}
void outbox_notices_clear() {}

}  // namespace torvelle::services
