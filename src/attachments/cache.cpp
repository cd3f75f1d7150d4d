/*
 * Stores downloaded attachment bytes on disk and trims the store when it grows too large.
 * attachment_cache_write builds the folder levels, fills a temporary file through
 * file_create_exclusive and renames it to its final name, comparing the generation counter at both
 * ends. attachment_cache_prune is a separate step for the caller to run after a write: it lists
 * the files, sorts them by age and unlinks from the front. The state shared between calls here is
 * the counter that numbers temporary names.
 */
#include "attachments/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "attachments/cache_generation.h"
#include "attachments/file_names.h"

namespace torvelle::attachments {
namespace fs = std::filesystem;

namespace {

// Calls mkdir first and looks at the path only on EEXIST, so two writers creating the same level
// both succeed. An existing folder is accepted with the mode it has; stat follows links, so a link
// to a folder passes too.
Status make_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return AppError::io_errno(ENOTDIR, dir.string());
  }
  return AppError::io_errno(errno, dir.string());
}

// Creates the levels below the data directory one by one, each 0700.
Status make_cache_dirs(const fs::path& data_dir, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(data_dir, ec)) {
    fs::create_directories(data_dir, ec);
    if (ec) return AppError::io_errno(ec.value(), data_dir.string());
  }
  // With data_dir /d and folder /d/attachments-cache/p/7/0 this creates attachments-cache, p, 7
  // and 0 in that order, as mkdir makes one level at a time.
  fs::path current = data_dir;
  for (const auto& part : folder.lexically_relative(data_dir)) {
    current /= part;
    TV_TRY(make_private_dir(current));
  }
  return {};
}

}  // namespace

fs::path attachment_cache_path(const fs::path& data_dir, std::string_view profile_id, std::int64_t message_id,
                               std::size_t index) {
  return attachments::attachments_cache_dir(data_dir) / safe_file_name(profile_id, "") / std::to_string(message_id) /
         std::to_string(index);
}

std::string temporary_file_name(std::string_view final_name) {
  static std::atomic<std::uint64_t> counter{0};
  std::string name(".");
  // Final name a.pdf in process 812 gives .a.pdf.812-0.part, then .a.pdf.812-1.part.
  name.append(final_name).append(".").append(std::to_string(::getpid())).append("-");
  name.append(std::to_string(counter.fetch_add(1))).append(".part");
  return name;
}

Status file_create_exclusive(const fs::path& path, std::string_view bytes, unsigned mode, bool* exists) {
  if (exists) *exists = false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0666));
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST && exists) *exists = true;
    return AppError::io_errno(err, path.string());
  }
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    // A zero-byte write makes no progress and would keep the loop running, so it counts as an I/O
    // error.
    if (n == 0) {
      err = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface at close, so its result counts unless an earlier error is already
  // held.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    if (err == EIO && done < bytes.size()) return AppError::io("WriteZero", "failed to write whole buffer");
    return AppError::io_errno(err, path.string());
  }
  return {};
}

Result<std::optional<fs::path>> attachment_cache_write(const fs::path& data_dir, std::string_view profile_id,
                                                       std::int64_t message_id, std::size_t index,
                                                       std::string_view safe_name, std::string_view bytes,
                                                       std::uint64_t generation) {
  if (attachments::cache_generation() != generation) return std::optional<fs::path>{};
  const fs::path folder = attachment_cache_path(data_dir, profile_id, message_id, index);
  const fs::path final_path = TV_TRY(join_file_name(folder, safe_name));
  const fs::path temp_path = TV_TRY(join_file_name(folder, temporary_file_name(safe_name)));
  TV_TRY(make_cache_dirs(data_dir, folder));
  TV_TRY(file_create_exclusive(temp_path, bytes, 0600));
  std::error_code ec;
  fs::rename(temp_path, final_path, ec);
  if (ec) {
    fs::remove(temp_path, ec);
    return AppError::io_errno(ec.value(), final_path.string());
  }
  // A clear raises the counter before deleting the folder. If the raise came before this check,
  // the file is removed here; if it comes later, the deletion follows the rename and takes the
  // file with it.
  if (attachments::cache_generation() != generation) {
    fs::remove(final_path, ec);
    return std::optional<fs::path>{};
  }
  return std::optional<fs::path>(final_path);
}

namespace {

void list_into(const fs::path& folder, std::vector<CacheFile>& out, unsigned depth) {
  // The cache has five levels; anything much deeper was not made by us.
  if (depth > 16) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      list_into(p, out, depth + 1);
      continue;
    }
    CacheFile f;
    f.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Links and other special entries are listed with size 0, so they do not count towards the
    // limit.
    f.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    f.path = p;
    out.push_back(std::move(f));
  }
}

}  // namespace

std::vector<CacheFile> cache_files_list(const fs::path& folder) {
  std::vector<CacheFile> out;
  list_into(folder, out, 0);
  return out;
}

void cache_prune_order(std::vector<CacheFile>& files) {
  std::sort(files.begin(), files.end(), [](const CacheFile& a, const CacheFile& b) {
    if (a.mtime_ns != b.mtime_ns) return a.mtime_ns < b.mtime_ns;
    return a.path.compare(b.path) < 0;
  });
}

void attachment_cache_prune(const fs::path& cache_dir, const fs::path& keep) {
  auto files = cache_files_list(cache_dir);
  std::uint64_t total = 0;
  for (const auto& f : files) total += f.size;
  if (total <= kCacheLimitBytes) return;
  cache_prune_order(files);
  for (const auto& f : files) {
    if (total <= kCacheLimitBytes) break;
    // The kept file stays in the total, so the cache can end above the limit when that file alone
    // exceeds it.
    if (f.path == keep) continue;
    if (::unlink(f.path.c_str()) != 0) continue;
    ::rmdir(f.path.parent_path().c_str());  // only when now empty
    total -= std::min(total, f.size);
  }
}

}  // namespace torvelle::attachments
