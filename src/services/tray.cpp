/*
 * Returns at once and leaves the App it is given untouched.
 */
#include "services/tray.h"

namespace torvelle::services {

void tray_refresh(App&) {}

}  // namespace torvelle::services
