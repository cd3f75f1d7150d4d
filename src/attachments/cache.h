// The attachment cache: plain copies of downloaded attachments, so that a second preview or open
// needs no server. Layout: data directory / "attachments-cache" / safe profile id / message id /
// attachment index / safe file name; one attachment has exactly one cache path. The profile
// database never refers to it: its content is what lies on disk. A write is discarded when
// cache_generation (raised before every clear of the whole cache: start-up, profile lock, unlock,
// switch) changed since the caller began its download, so no copy outlives its profile.
// Pruning keeps the whole cache at or below 200 MiB, oldest files first, never the file just
// written. Folders are created 0700 and files 0600 (never executable). No locks: writes of one
// attachment use unique temporary names and a rename, so the final file always holds complete
// bytes; a pruning may race a write and simply skips files that vanished. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/error.h"

namespace torvelle::attachments {

inline constexpr std::uint64_t kCacheLimitBytes = 209'715'200;

// Levels 1 to 5 of the layout: the folder of one cached attachment. Creates nothing.
std::filesystem::path attachment_cache_path(const std::filesystem::path& data_dir, std::string_view profile_id,
                                            std::int64_t message_id, std::size_t index);

// Writes `bytes` as the cached copy named `safe_name` and returns its path; none (nothing left
// behind) when cache_generation is not `generation` before or after the write. Errors: "file
// name not allowed", Io errors of the folders, the write or the rename.
Result<std::optional<std::filesystem::path>> attachment_cache_write(const std::filesystem::path& data_dir,
                                                                    std::string_view profile_id,
                                                                    std::int64_t message_id, std::size_t index,
                                                                    std::string_view safe_name, std::string_view bytes,
                                                                    std::uint64_t generation);

struct CacheFile {
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch
  std::uint64_t size = 0;
  std::filesystem::path path;
};
// Every entry below `folder` that is not a folder; links (to folders too) are listed, never
// followed. Unreadable folders contribute nothing; never fails.
std::vector<CacheFile> cache_files_list(const std::filesystem::path& folder);

// The order in which the pruning removes files: oldest first, equal times by path.
void cache_prune_order(std::vector<CacheFile>& files);

// Deletes the oldest files below `cache_dir` while the total is above kCacheLimitBytes, never
// `keep`; an index folder left empty goes too. Never fails.
void attachment_cache_prune(const std::filesystem::path& cache_dir, const std::filesystem::path& keep);

// Creates `bytes` as a new file at `path` (exclusive creation, mode 0666 before the umask,
// never executable), writing everything and retrying interrupted writes. A file that was
// partly written is deleted. `exists` is set (and the Io error returned) when the name is taken.
Status file_create_exclusive(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666,
                             bool* exists = nullptr);

// A name for a temporary file beside `final_name` that no other write of this process or of
// another one uses: ".<name>.<pid>-<n>.part".
std::string temporary_file_name(std::string_view final_name);

}  // namespace torvelle::attachments
