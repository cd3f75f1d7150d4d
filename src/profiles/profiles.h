// Profiles: the managed state of the profile list. It holds the data directory, the
// system-authentication provider and the Registry of profiles.json behind one lock; the
// in-memory Registry is the truth and every change is followed by registry_write, which
// rewrites the whole file through "profiles.json.tmp" and a rename.
// Locks: the registry lock is held only to copy, change or serialise the Registry, never across
// file, database, network or authentication work. Whole writes are serialised by a second lock
// (they share one temporary file). `locked` and `last_activity` are atomics outside both locks;
// `switch_lock` lets one profile open or lock run at a time (held across the whole operation).
// Any thread may call any function here.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/error.h"
#include "platform/system_auth.h"
#include "profiles/registry.h"

namespace torvelle::profiles {

class Profiles {
 public:
  Profiles(std::filesystem::path data_dir, std::unique_ptr<platform::SystemAuth> auth, Registry registry);
  Profiles(const Profiles&) = delete;
  Profiles& operator=(const Profiles&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  platform::SystemAuth& system_auth() const { return *auth_; }

  // Runs `f(Registry&)` under the registry lock and returns its result. Keep `f` short.
  template <class F>
  decltype(auto) with_registry(F&& f) {
    std::lock_guard lock(mutex_);
    return f(registry_);
  }
  template <class F>
  decltype(auto) with_registry(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const Registry&>(registry_));
  }
  Registry snapshot() const;
  std::string active_id() const;

  // True while the active profile has no open database (true from creation).
  std::atomic<bool> locked{true};
  // Unix seconds (UTC) of the user's last reported activity.
  std::atomic<std::int64_t> last_activity{0};
  // Serialises profile opens and locks.
  std::mutex switch_lock;

 private:
  friend Status registry_write(Profiles& profiles);

  std::filesystem::path data_dir_;
  std::unique_ptr<platform::SystemAuth> auth_;
  mutable std::mutex mutex_;
  std::mutex write_mutex_;
  Registry registry_;
};

// Start-up: registry_load, then a Profiles with `last_activity` now and `locked` true, then
// registry_write, so a repaired or defaulted list reaches the disk at once. Fails on a read
// error other than a missing file and when the file cannot be written.
Result<std::unique_ptr<Profiles>> profiles_open(const std::filesystem::path& data_dir,
                                                std::unique_ptr<platform::SystemAuth> auth);

// Writes the current Registry to profiles.json: serialised under the registry lock, written to
// "profiles.json.tmp", flushed to disk and renamed over the old file. Io on a file failure (the
// old file stays intact), Msg when serialising fails. Concurrent calls run one after another,
// each writing the Registry as it is when that call takes the registry lock.
Status registry_write(Profiles& profiles);

// A copy of the entry with exactly this id, or "no such profile".
Result<ProfileMeta> profile_find(const Profiles& profiles, std::string_view id);
// The message of a missing profile, in the UI language.
AppError no_such_profile();

// The database file of a profile (store_path), refused unless the id is one this program makes.
Result<std::filesystem::path> profile_db_path(const Profiles& profiles, std::string_view id);

// Whether `profile_id` is the active profile and the profile list is not locked: work begun for
// one profile checks it before it shows anything, since a switch or lock may have come between.
bool profile_is_current(const Profiles& profiles, std::string_view profile_id);

AppSettings app_settings_snapshot(const Profiles& profiles);
// Publishes the shared AI part, replaces the settings under the lock, then writes the file.
// The in-memory change stays when the write fails.
Status app_settings_save(Profiles& profiles, AppSettings settings);

// The process-wide copy of the shared AI settings, read by the AI layer without the Profiles
// lock (a readers-writer lock of its own). None before the first publication.
void shared_ai_publish(const std::optional<SharedAi>& ai);
std::optional<SharedAi> shared_ai_current();

}  // namespace torvelle::profiles
