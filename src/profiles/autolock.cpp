/*
 * Measures idle time against the active profile's limit: profile_touch writes last_activity, and
 * the loop compares it with the clock after a sleep and calls lock_active_profile.
 */
#include "profiles/autolock.h"

#include "lib/app.h"
#include "profiles/lifecycle.h"
#include "profiles/profiles.h"
#include "runtime/clock.h"

namespace torvelle::profiles {

void profile_touch(Profiles& profiles) { profiles.last_activity.store(runtime::clock().unix_seconds()); }

void auto_lock_loop(App& app, std::stop_token stop) {
  for (;;) {
    runtime::Clock& clock = runtime::clock();
    if (!clock.sleep_for(kAutoLockTick, stop)) return;
    if (!app.profiles) continue;
    Profiles& profiles = *app.profiles;
    const std::int64_t now = clock.unix_seconds();
    if (profiles.locked.load()) continue;
    auto active = profile_find(profiles, profiles.active_id());
    if (!active.ok() || !active->is_protected || active->auto_lock_minutes == 0) continue;
    const std::int64_t idle = now - profiles.last_activity.load();
    // With 5 minutes the limit is 300: idle 299 waits for a later tick, 300 locks. The result is
    // dropped; a profile still open is looked at again on the next tick.
    if (idle >= static_cast<std::int64_t>(active->auto_lock_minutes) * 60) (void)lock_active_profile(app);
  }
}

runtime::TaskHandle auto_lock_start(App& app) {
  return runtime::spawn([&app](std::stop_token stop) { auto_lock_loop(app, stop); });
}

}  // namespace torvelle::profiles
