// A directory under the system temp folder, removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>

namespace torvelle::test {

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "torvelle-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace torvelle::test
