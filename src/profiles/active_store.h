// Opening the active profile's database: the step of start-up, unlock and switch that takes the
// old connection out of Store, opens and migrates the profile's database, puts the new
// connection in and records the profile as active and just used in profiles.json.
// Holds the Store lock only to take a connection out or put one in, and the Profiles lock only
// to set the active id and lastUsedAt; migrations run with no lock held. Callers serialise
// opens and locks among themselves (Profiles::switch_lock).
#pragma once

#include <string_view>

#include "lib/error.h"

namespace torvelle::store {
class Store;
}

namespace torvelle::profiles {

class Profiles;

// Fails with "no such profile" (nothing changed), the open or migration error, or the requeue
// error (Store then stays empty, so data commands answer "profile is locked"), or the error of
// writing profiles.json (the database is then open and installed all the same).
Status open_active_profile_store(Profiles& profiles, store::Store& store, std::string_view id);

}  // namespace torvelle::profiles
