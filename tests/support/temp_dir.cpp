/*
 * Creates a uniquely named directory with mkdtemp and deletes its whole tree on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <system_error>

namespace torvelle::test {

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real path.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace torvelle::test
