// The data directory's caches as the profile lifecycle and the start-up see them: the attachment
// cache folder and `cache_generation`, the counter that makes downloads begun before a cache
// clear skip their write (the attachments subsystem reads it when a write begins and stores the
// file only while the value is unchanged). The counter is atomic; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace torvelle::services {

std::uint64_t cache_generation();
// Increments the counter (before a cache folder is deleted) and returns the new value.
std::uint64_t cache_generation_bump();

// "attachments-cache" in the data directory.
std::filesystem::path attachments_cache_dir(const std::filesystem::path& data_dir);

}  // namespace torvelle::services
