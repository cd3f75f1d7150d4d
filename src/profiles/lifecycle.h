// Profile open, lock and switch: the transitions of the active profile between open (its
// connection in Store, its per-profile tasks running) and locked (Store empty, every data
// command answers "profile is locked"), and between profiles. Each transition runs the
// application's profile-reset hooks, which reset what still belongs to the previous profile
// (MCP server stopped, undo-delayed mail sent, notices cleared, per-profile tasks aborted,
// running flags cleared, the assistant emptied, the attachment cache removed); an open then runs
// the profile-opened hooks (the new profile's work started), and each transition ends with
// exactly one "profile-changed" carrying CurrentProfile, followed by the profile-changed hooks.
// The lists live in App and app's wiring fills them (app/wiring.cpp): their order is the contract.
// A switch shows no intermediate locked state; a failed lookup or authentication, and the early
// return for the profile already open, emit nothing.
//
// Profiles::switch_lock admits one open or lock at a time, held across the whole operation
// (authentication included); the Profiles lock, the Store lock and the task registry are taken
// one at a time and never across a wait. The functions block: call them from a task, never
// from the main thread.
#pragma once

#include <optional>
#include <string_view>

#include "lib/error.h"
#include "profiles/auth.h"
#include "profiles/profile_view.h"

namespace torvelle {
struct App;
namespace store {
class Store;
}
}  // namespace torvelle

namespace torvelle::profiles {

class Profiles;

inline constexpr std::string_view kProfileChanged = "profile-changed";

// Opens profile `id` (unlocking the active one or switching): authenticates a protected profile,
// resets the previous profile's services, opens and migrates the database, then runs the
// profile-opened hooks (settings migrated, per-profile tasks started, MCP server restarted). A
// failure to open the database leaves the profile that is active then locked, announces that,
// and returns the error.
Result<CurrentProfile> profile_open(App& app, std::string_view id, const std::optional<AuthInput>& auth);
// Locks the active profile (the MCP server stops with it); an already locked one only announces.
Result<CurrentProfile> lock_active_profile(App& app);

// Resets what belongs to the previous profile: the profile-reset hooks in their order.
void profile_services_reset(App& app);
// Marks the profile locked, then takes the connection out of Store and closes it outside the
// lock. Closing an empty Store only sets the flag.
void store_close(Profiles& profiles, store::Store& store);
// Builds CurrentProfile and, when that works, emits "profile-changed" with it and runs the
// profile-changed hooks; "no such profile" (and no event) when the active id names no entry.
Result<CurrentProfile> profile_changed_emit(App& app);

// Commands.
Result<CurrentProfile> profile_unlock(App& app, const std::optional<AuthInput>& auth);
Result<CurrentProfile> profile_switch(App& app, std::string_view id, const std::optional<AuthInput>& auth);
Result<CurrentProfile> profile_lock(App& app);

}  // namespace torvelle::profiles
