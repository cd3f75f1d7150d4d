// The profile part of the setup sequence: load (and repair) profiles.json, write it back, and
// open the active profile's database unless the profile asks for its password at start.
// Main thread, during setup only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "lib/error.h"

namespace torvelle::app {

struct ProfilesStart {
  bool opened = false;                    // the active profile's database is open
  std::optional<std::string> open_error;  // why it could not be opened (the profile starts locked)
};

// Fails when profiles.json cannot be read for another reason than its absence or written back.
Result<ProfilesStart> start_profiles(const std::filesystem::path& data_dir);
// Registers Store and then Profiles as managed objects.
void register_profile_objects(const ProfilesStart& start);

}  // namespace torvelle::app
