/*
 * Keeps one process-wide atomic counter and builds the cache folder's path without creating the
 * folder.
 */
#include "services/caches.h"

#include <atomic>

namespace torvelle::services {
namespace {
std::atomic<std::uint64_t> g_generation{0};
}

std::uint64_t cache_generation() { return g_generation.load(); }
// fetch_add returns the value before the addition, hence the + 1: the first bump returns 1.
std::uint64_t cache_generation_bump() { return g_generation.fetch_add(1) + 1; }

std::filesystem::path attachments_cache_dir(const std::filesystem::path& data_dir) {
  return data_dir / "attachments-cache";
}

}  // namespace torvelle::services
