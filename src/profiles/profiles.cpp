/*
 * Keeps the in-memory profile list and its file in step. profiles_open loads the list, stamps the
 * activity time and writes the list back; later changes go through with_registry and then
 * registry_write. Writers take the write lock first and the registry lock inside it, and the
 * latter is released before the file is touched. The shared AI settings have a separate
 * process-wide copy under their own lock.
 */
#include "profiles/profiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::profiles {
namespace {

std::shared_mutex g_shared_ai_mutex;
std::optional<SharedAi> g_shared_ai;

Status write_file_synced(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return AppError::io_errno(errno, path.string());
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so the loop continues from `done`: with 10000 bytes
  // and a first write of 4096, the second starts at offset 4096 with 5904 left.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return AppError::io_errno(err, path.string());
    }
    done += static_cast<std::size_t>(n);
  }
  // Without the flush a crash right after the rename could leave an empty profiles.json.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return AppError::io_errno(err, path.string());
  }
  if (::close(fd) != 0) return AppError::io_errno(errno, path.string());
  return {};
}

}  // namespace

Profiles::Profiles(std::filesystem::path data_dir, std::unique_ptr<platform::SystemAuth> auth, Registry registry)
    : data_dir_(std::move(data_dir)), auth_(std::move(auth)), registry_(std::move(registry)) {
  // A caller may pass its own provider; null selects the platform's, so system_auth() has an
  // object to dereference.
  if (!auth_) auth_ = platform::make_system_auth();
}

Registry Profiles::snapshot() const {
  std::lock_guard lock(mutex_);
  return registry_;
}

std::string Profiles::active_id() const {
  std::lock_guard lock(mutex_);
  return registry_.active;
}

bool profile_is_current(const Profiles& profiles, std::string_view profile_id) {
  // Two separate reads, not one atomic check: the answer can be outdated as soon as it is
  // returned, so callers ask again before each result they show.
  return !profiles.locked.load() && profiles.active_id() == profile_id;
}

Result<std::unique_ptr<Profiles>> profiles_open(const std::filesystem::path& data_dir,
                                                std::unique_ptr<platform::SystemAuth> auth) {
  auto registry = TV_TRY(registry_load(data_dir));
  auto profiles = std::make_unique<Profiles>(data_dir, std::move(auth), std::move(registry));
  profiles->last_activity.store(runtime::clock().unix_seconds());
  TV_TRY(registry_write(*profiles));
  return profiles;
}

Status registry_write(Profiles& profiles) {
  // Held across serialise, write and rename: two writers would otherwise interleave in the one
  // temporary file, and an older snapshot could be renamed over a newer one.
  std::lock_guard write_lock(profiles.write_mutex_);
  std::string text;
  {
    std::lock_guard lock(profiles.mutex_);
    // A serialising error returns from here, before the temporary file is opened, and both locks
    // are released on the way out.
    text = TV_TRY(registry_serialize(profiles.registry_));
  }
  const auto target = profiles.data_dir_ / kRegistryFileName;
  // The temporary file sits in the same directory as the target, since rename replaces a file in
  // one step only within one file system.
  auto tmp = target;
  tmp += ".tmp";
  TV_TRY(write_file_synced(tmp, text));
  std::error_code ec;
  std::filesystem::rename(tmp, target, ec);
  if (ec) return AppError::io_errno(ec.value(), target.string());
  return {};
}

AppError no_such_profile() { return msg_error("nie ma takiego profilu", "no such profile"); }

Result<ProfileMeta> profile_find(const Profiles& profiles, std::string_view id) {
  return profiles.with_registry([&](const Registry& r) -> Result<ProfileMeta> {
    for (const auto& p : r.profiles)
      if (p.id == id) return p;
    // An empty or unknown id ends here too; the match is exact and case-sensitive.
    return no_such_profile();
  });
}

Result<std::filesystem::path> profile_db_path(const Profiles& profiles, std::string_view id) {
  // The id becomes part of a path, so its form is checked first. Whether such a profile exists in
  // the list is not checked.
  if (!profile_id_valid(id)) return no_such_profile();
  return store::store_path(profiles.data_dir(), id);
}

AppSettings app_settings_snapshot(const Profiles& profiles) {
  // The lambda returns by value, so the copy is finished while the lock is still held.
  return profiles.with_registry([](const Registry& r) { return r.app; });
}

Status app_settings_save(Profiles& profiles, AppSettings settings) {
  // Must come before the next line, which moves `settings` away and would leave nothing dependable
  // to publish.
  shared_ai_publish(settings.ai);
  profiles.with_registry([&](Registry& r) { r.app = std::move(settings); });
  return registry_write(profiles);
}

void shared_ai_publish(const std::optional<SharedAi>& ai) {
  std::unique_lock lock(g_shared_ai_mutex);
  g_shared_ai = ai;
}

std::optional<SharedAi> shared_ai_current() {
  std::shared_lock lock(g_shared_ai_mutex);
  return g_shared_ai;
}

}  // namespace torvelle::profiles
