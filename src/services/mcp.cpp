/*
 * Reports success at once without using the application object.
 */
#include "services/mcp.h"

namespace torvelle::services {

Status mcp_server_start(App&) { return {}; }

}  // namespace torvelle::services
