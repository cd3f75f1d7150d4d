/*
 * Checks a destination the user chose and puts bytes there, either under the first numbered name
 * that can be created in a folder or over one exact path by way of a temporary file. The checks
 * look at the disk at that moment and reserve nothing, so the writers deal with a taken name or a
 * failed write themselves.
 */
#include "attachments/save.h"

#include <sys/stat.h>

#include <system_error>

#include "attachments/cache.h"
#include "attachments/file_names.h"
#include "i18n/i18n.h"

namespace torvelle::attachments {
namespace fs = std::filesystem;

Status save_folder_check(std::string_view dir) {
  struct stat st {};
  if (!dir.starts_with('/') || ::stat(std::string(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return msg_error("wybrany folder nie istnieje", "the chosen folder doesn't exist");
  return {};
}

Status save_path_check(std::string_view path) {
  auto refuse = [] { return msg_error("niepoprawne miejsce zapisu", "invalid save location"); };
  if (!path.starts_with('/')) return refuse();
  const fs::path p{std::string(path)};
  const auto last = p.filename();
  if (last.empty() || last == "." || last == "..") return refuse();
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return refuse();
  return {};
}

// With i = 2, "report.pdf" gives "report (2).pdf", "a.tar.gz" gives "a.tar (2).gz" and ".profile"
// gives ".profile (2)".
std::string unique_name_candidate(std::string_view name, std::size_t i) {
  if (i <= 1) return std::string(name);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) {
    return std::string(name.substr(0, dot)) + " (" + std::to_string(i) + ")." + std::string(name.substr(dot + 1));
  }
  return std::string(name) + " (" + std::to_string(i) + ")";
}

Result<fs::path> save_unique_file(const fs::path& folder, std::string_view name, std::string_view bytes) {
  for (std::size_t i = 1; i <= kMaxUniqueNames; ++i) {
    const fs::path path = TV_TRY(join_file_name(folder, unique_name_candidate(name, i)));
    bool exists = false;
    auto created = file_create_exclusive(path, bytes, 0666, &exists);
    if (created.ok()) return path;
    // Only a taken name moves on to the next number; another failure, such as a full disk, would
    // just repeat.
    if (!exists) return std::move(created).error();
  }
  return msg_error("za dużo plików o tej nazwie w wybranym folderze",
                   "too many files with this name in the chosen folder");
}

Status file_replace(const fs::path& path, std::string_view bytes) {
  // Beside the target, since a rename cannot cross file systems.
  const fs::path temp = path.parent_path() / temporary_file_name(path.filename().string());
  TV_TRY(file_create_exclusive(temp, bytes, 0666));
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    // A separate code, so that the removal does not overwrite the rename error reported below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return AppError::io_errno(ec.value(), path.string());
  }
  return {};
}

}  // namespace torvelle::attachments
