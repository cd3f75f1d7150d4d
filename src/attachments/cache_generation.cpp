/*
 * Keeps one process-wide atomic counter, starting at zero, that cache writes compare before and
 * after storing a file, and names the cache folder.
 */
#include "attachments/cache_generation.h"

#include <atomic>

namespace torvelle::attachments {
namespace {
std::atomic<std::uint64_t> g_cache_generation{0};
}

std::uint64_t cache_generation() { return g_cache_generation.load(); }
std::uint64_t cache_generation_bump() { return g_cache_generation.fetch_add(1) + 1; }

std::filesystem::path attachments_cache_dir(const std::filesystem::path& data_dir) {
  return data_dir / "attachments-cache";
}

}  // namespace torvelle::attachments
