/*
 * Returns the finished file if this build already has it; otherwise takes a lock, looks again,
 * lets the callback write a temporary file and renames that to the final name. Files of older
 * builds are cleared last, still under the lock. A failed callback or rename gives an empty path.
 */
#include "support/kept_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <system_error>

namespace torvelle::test {

namespace fs = std::filesystem;

fs::path kept_file(std::string_view folder, std::string_view name,
                   const std::function<bool(const fs::path&)>& make) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  struct stat st{};
  if (ec || ::stat(exe.c_str(), &st) != 0) return {};
  std::ostringstream build;
  build << std::hex << std::hash<std::string>{}(exe.string() + '\n' + std::to_string(st.st_size) + '\n' +
                                                std::to_string(st.st_mtim.tv_sec) + '.' +
                                                std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(st.st_ino));
  const fs::path base = fs::path(TORVELLE_BINARY_DIR) / std::string(folder);
  const std::string program = exe.filename().string() + "-";
  const std::string prefix = program + build.str() + "-";
  const fs::path kept = base / (prefix + std::string(name));
  if (fs::exists(kept, ec)) return kept;

  fs::create_directories(base, ec);
  // The name leaves out the build, so builds of the same program share one lock. If it cannot be
  // opened the work goes on without it.
  const int lock = ::open((base / (program + "lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } unlock{lock};
  // Another process may have made the file while this one waited for the lock.
  if (fs::exists(kept, ec)) return kept;

  const fs::path made = base / (".making-" + std::to_string(::getpid()) + "-" + prefix + std::string(name));
  fs::remove(made, ec);
  if (!make(made) || !fs::exists(made, ec)) {
    fs::remove(made, ec);
    return {};
  }
  // Both names are in the same folder, so the rename is one step and the unlocked check above sees
  // either no file or a whole one.
  fs::rename(made, kept, ec);
  if (ec) {
    fs::remove(made, ec);
    return {};
  }
  // What this program's older builds kept is no longer read by anyone.
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.starts_with(program) && !file.starts_with(prefix) && file != program + "lock") {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  return kept;
}

}  // namespace torvelle::test
