// Bringing the active profile's AI settings and keys in line with its AI mode, right after its
// database opens; failures are written to standard error, never returned.
// AI providers and configuration are not built yet: this does nothing.
#pragma once

namespace torvelle {
namespace profiles {
class Profiles;
}
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::services {

void ai_settings_migrate(profiles::Profiles& profiles, store::Store& store);

}  // namespace torvelle::services
