/*
 * Moves the app between an open and a locked profile. Unlock and switch both go through
 * profile_open, which authenticates, resets the running services, replaces the connection in Store
 * and announces the result; lock_active_profile resets, closes and announces. Both hold
 * switch_lock until they return, so transitions run one at a time and a lock request waits while
 * an authentication is pending.
 */
#include "profiles/lifecycle.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "lib/dispatch_texts.h"
#include "lib/events.h"
#include "lib/hooks.h"
#include "profiles/active_store.h"
#include "profiles/profiles.h"
#include "runtime/task.h"
#include "store/store.h"

namespace torvelle::profiles {
namespace {

// Runs the authentication on a blocking thread of the runtime and waits for it: hashing and the
// system dialog must not hold a thread meant for loops and commands.
Status authenticate_blocking(const Profiles& profiles, std::string_view id, const std::optional<AuthInput>& auth,
                             const std::string& prompt) {
  struct Outcome {
    std::mutex mutex;
    std::optional<Status> status;
    std::string failure;
  };
  auto outcome = std::make_shared<Outcome>();
  // profiles is captured by reference, which holds because the join below keeps the caller
  // waiting; id is copied into a string the task owns.
  runtime::TaskHandle task = runtime::spawn_blocking([&profiles, id = std::string(id), auth, prompt, outcome] {
    try {
      Status s = profile_authenticate(profiles, id, auth, prompt);
      std::lock_guard lock(outcome->mutex);
      outcome->status = std::move(s);
    } catch (const std::exception& e) {
      std::lock_guard lock(outcome->mutex);
      outcome->failure = e.what();
    }
  });
  task.join();
  std::lock_guard lock(outcome->mutex);
  if (outcome->status) return std::move(*outcome->status);
  return AppError::msg(outcome->failure);
}

// The two objects every transition needs; registered by the start-up before any command.
Status require_objects(const App& app) {
  if (!app.profiles) return AppError::msg(dispatch_not_managed("profile_open", "Profiles"));
  if (!app.store) return AppError::msg(dispatch_not_managed("profile_open", "Store"));
  return {};
}

}  // namespace

void store_close(Profiles& profiles, store::Store& store) {
  // Set before the connection is taken out, so locked already reads true by the time this call
  // empties Store.
  profiles.locked.store(true);
  // store_take releases the lock before it returns; the connection closes here, outside it.
  (void)store::store_take(store);
}

Result<CurrentProfile> profile_changed_emit(App& app) {
  CurrentProfile current = TV_TRY(profile_current(*app.profiles));
  emit_event(kProfileChanged, to_json(current));
  hooks_run(app.profile_changed, app);
  return current;
}

void profile_services_reset(App& app) { hooks_run(app.profile_reset, app); }

Result<CurrentProfile> profile_open(App& app, std::string_view id, const std::optional<AuthInput>& auth) {
  TV_TRY(require_objects(app));
  Profiles& profiles = *app.profiles;
  std::lock_guard switching(profiles.switch_lock);

  ProfileMeta meta = TV_TRY(profile_find(profiles, id));
  // Opening the profile that is already open returns it with no authentication, hooks or event; a
  // locked active profile goes on, which is how profile_unlock works.
  if (id == profiles.active_id() && !profiles.locked.load()) return profile_current(profiles);

  TV_TRY(authenticate_blocking(profiles, id, auth, auth_prompt_open(meta.name)));

  // Comes only after authentication has passed: a refused password leaves the old profile open and
  // its services untouched.
  profile_services_reset(app);
  if (Status opened = open_active_profile_store(profiles, *app.store, id); !opened) {
    // Opening can also fail after the new connection is in Store, when profiles.json cannot be
    // written, so it is taken out again: a failure at any step ends locked, and the front end is
    // told before the error returns.
    store_close(profiles, *app.store);
    (void)profile_changed_emit(app);
    return std::move(opened).error();
  }
  hooks_run(app.profile_opened, app);
  return profile_changed_emit(app);
}

Result<CurrentProfile> lock_active_profile(App& app) {
  TV_TRY(require_objects(app));
  Profiles& profiles = *app.profiles;
  std::lock_guard switching(profiles.switch_lock);
  // Locking twice skips the reset and the close but still emits the current state.
  if (!profiles.locked.load()) {
    profile_services_reset(app);
    store_close(profiles, *app.store);
  }
  return profile_changed_emit(app);
}

Result<CurrentProfile> profile_unlock(App& app, const std::optional<AuthInput>& auth) {
  TV_TRY(require_objects(app));
  return profile_open(app, app.profiles->active_id(), auth);
}

Result<CurrentProfile> profile_switch(App& app, std::string_view id, const std::optional<AuthInput>& auth) {
  return profile_open(app, id, auth);
}

Result<CurrentProfile> profile_lock(App& app) { return lock_active_profile(app); }

}  // namespace torvelle::profiles
