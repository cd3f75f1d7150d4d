#include "support/new_store.h"

#include <string>
#include <system_error>

#include "store/store.h"
#include "support/kept_file.h"

namespace torvelle::test {

namespace {

namespace fs = std::filesystem;

// The migrated empty database of this build of the running test program; empty when it cannot
// be had.
fs::path kept_database() {
  return kept_file("test-stores", "empty-profile.db", [](const fs::path& made) {
    const auto drop = [&] {
      std::error_code ignored;
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(made.string() + suffix, ignored);
    };
    auto conn = store::open_store(made);
    if (!conn.ok()) {
      drop();
      return false;
    }
    // Closing the last connection copies the log into the file and removes it, so the file alone
    // is the whole database.
    conn->close();
    std::error_code ec;
    if (fs::exists(made.string() + "-wal", ec)) {
      drop();
      return false;
    }
    return true;
  });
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
