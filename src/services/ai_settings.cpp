/*
 * An empty migration step that returns at once, using neither the profiles nor the store.
 */
#include "services/ai_settings.h"

namespace torvelle::services {

void ai_settings_migrate(profiles::Profiles&, store::Store&) {}

}  // namespace torvelle::services
