#include "services/statesync_device.h"

#include <unistd.h>

#include <climits>

#include "lib/unicode.h"
#include "store/settings.h"

namespace torvelle::services {

namespace {

// Read once per process: the host name does not change under a running program.
const std::optional<std::string>& host_name() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return std::nullopt;
    return std::string(buf);
  }();
  return name;
}

}  // namespace

Result<std::optional<std::string>> statesync_device_name(store::Connection& conn) {
  auto stored = TV_TRY(store::settings_get(conn, "statesync.name"));
  if (stored && !unicode::trim(*stored).empty()) return stored;
  return host_name();
}

}  // namespace torvelle::services
