/*
 * Works out the data directory from the environment and, separately, keeps the one set for the
 * process under a mutex. Resolving does not store its result; that takes a call to
 * set_app_data_dir.
 */
#include "lib/paths.h"

#include <cstdlib>
#include <mutex>

#include "i18n/i18n.h"

namespace torvelle {
namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;
}  // namespace

bool data_dir_overridden() { return std::getenv("QUILLMAR_DATA_DIR") != nullptr; }

Result<std::filesystem::path> resolve_data_dir() {
  if (const char* dir = std::getenv("QUILLMAR_DATA_DIR")) return std::filesystem::path(dir);
  std::filesystem::path base;
  // An empty or relative XDG_DATA_HOME is passed over: "data" with HOME=/home/u gives a base of
  // /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return AppError::io("NotFound", i18n::tr("nie można ustalić katalogu danych programu",
                                             "cannot resolve the application data directory"));
  }
  return base / "pl.velmora.quillmar";
}

std::optional<std::filesystem::path> app_data_dir() {
  std::lock_guard lock(g_mutex);
  // Returns a copy made under the lock, so a later set cannot change it.
  return g_dir;
}

void set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(g_mutex);
  g_dir = std::move(dir);
}

}  // namespace torvelle
