#include "app/setup_profiles.h"

namespace torvelle::app {

Result<ProfilesStart> start_profiles(const std::filesystem::path&) { return ProfilesStart{}; }
void register_profile_objects(const ProfilesStart&) {}

}  // namespace torvelle::app
