// The auto-lock timer and the activity touch. A protected profile with autoLockMinutes above 0
// locks itself (through lock_active_profile, exactly as the profile_lock command does) once the
// time since the last reported activity reaches that many minutes; the timer looks every 20
// seconds, so the lock comes up to 20 s after the period has run out. The front end reports
// activity with profile_touch. Time comes from the process clock, so tests drive it with a
// fake one. last_activity is a plain atomic; the timer takes the Profiles lock only to find the
// active profile.
#pragma once

#include <chrono>
#include <stop_token>

#include "runtime/task.h"

namespace torvelle {
struct App;
}

namespace torvelle::profiles {

class Profiles;

inline constexpr std::chrono::seconds kAutoLockTick{20};

// Stores now (Unix seconds) as the last activity; looks at nothing else, so it never unlocks.
void profile_touch(Profiles& profiles);

// The timer loop, until `stop`: sleep 20 s, then lock the active profile when it is open,
// protected, has an auto-lock period and has been idle at least that long. A clock that went
// backwards makes the idle time negative: no lock until it has passed again.
void auto_lock_loop(App& app, std::stop_token stop);
// Starts the loop once per process as a task of its own, not a per-profile one.
runtime::TaskHandle auto_lock_start(App& app);

}  // namespace torvelle::profiles
