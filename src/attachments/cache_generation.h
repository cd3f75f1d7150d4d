// The attachment cache folder of the data directory and `cache_generation`, the counter that makes
// downloads begun before a cache clear skip their write: a write reads it when it begins and stores
// the file only while the value is unchanged; the profile lifecycle and the start-up raise it
// before they delete the folder. The counter is atomic; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

namespace torvelle::attachments {

std::uint64_t cache_generation();
// Increments the counter (before a cache folder is deleted) and returns the new value.
std::uint64_t cache_generation_bump();

// "attachments-cache" in the data directory.
std::filesystem::path attachments_cache_dir(const std::filesystem::path& data_dir);

}  // namespace torvelle::attachments
