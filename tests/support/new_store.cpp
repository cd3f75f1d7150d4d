#include "support/new_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <system_error>

#include "store/store.h"

namespace torvelle::test {

namespace {

namespace fs = std::filesystem;

// The kept database of this build of the running test program, made when missing; empty when it
// cannot be had.
fs::path kept_database() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  struct stat st{};
  if (ec || ::stat(exe.c_str(), &st) != 0) return {};
  std::ostringstream key;
  key << std::hex << std::hash<std::string>{}(exe.string() + '\n' + std::to_string(st.st_size) + '\n' +
                                              std::to_string(st.st_mtim.tv_sec) + '.' +
                                              std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(st.st_ino));
  const fs::path base = fs::path(TORVELLE_BINARY_DIR) / "test-stores";
  const std::string prefix = exe.filename().string() + "-";
  const fs::path kept = base / (prefix + key.str() + ".db");
  if (fs::exists(kept, ec)) return kept;

  fs::create_directories(base, ec);
  // The first tests of a program start together; one of them migrates while the others wait.
  const int lock = ::open((base / (prefix + "lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() {
      if (fd >= 0) ::close(fd);
    }
  } unlock{lock};
  if (fs::exists(kept, ec)) return kept;
  const fs::path made = base / (prefix + key.str() + ".making-" + std::to_string(::getpid()) + ".db");
  const auto drop = [](const fs::path& db) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix, ignored);
  };
  drop(made);
  {
    auto conn = store::open_store(made);
    if (!conn.ok()) {
      drop(made);
      return {};
    }
    // Closing the last connection copies the log into the file and removes it, so the file alone
    // is the whole database.
    conn->close();
  }
  if (fs::exists(made.string() + "-wal", ec)) {
    drop(made);
    return {};
  }
  fs::rename(made, kept, ec);
  if (ec) {
    drop(made);
    return fs::exists(kept) ? kept : fs::path{};
  }
  // The databases of this program's earlier builds are no longer read by anyone.
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".db") && entry.path() != kept &&
        name.find(".making-") == std::string::npos) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  return kept;
}

}  // namespace

Result<store::Connection> open_new_store(const std::filesystem::path& path) {
  std::error_code ec;
  const bool present = fs::exists(path, ec) || fs::exists(path.string() + "-wal", ec);
  if (!present) {
    const fs::path kept = kept_database();
    if (!kept.empty()) {
      if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
      fs::copy_file(kept, path, ec);
      if (ec) fs::remove(path, ec);
    }
  }
  return store::open_store(path);
}

}  // namespace torvelle::test
