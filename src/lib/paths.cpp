#include "lib/paths.h"

#include <mutex>

namespace torvelle {
namespace {
std::mutex g_mutex;
std::optional<std::filesystem::path> g_dir;
}  // namespace

std::optional<std::filesystem::path> app_data_dir() {
  std::lock_guard lock(g_mutex);
  return g_dir;
}

void set_app_data_dir(std::optional<std::filesystem::path> dir) {
  std::lock_guard lock(g_mutex);
  g_dir = std::move(dir);
}

}  // namespace torvelle
