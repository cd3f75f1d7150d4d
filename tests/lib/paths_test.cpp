/*
 * Changes the process environment step by step and resolves the data directory again after each
 * change, so that each step removes or spoils the source that won before. A small guard notes what
 * each variable held before its first change, and its destructor puts those values back at the end
 * of the test.
 */
#include "lib/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace torvelle {
namespace {

namespace fs = std::filesystem;

// Sets or removes environment variables for one test and puts them back afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const char* value) {
    remember(name);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  void remember(const char* name) {
    // Only the value from before the first change may be kept. A second set of QUILLMAR_DATA_DIR
    // would otherwise record the test's own path as the one to restore.
    for (auto& s : saved_)
      if (s.first == name) return;
    const char* v = std::getenv(name);
    // nullopt stands for a variable that was not set, which the destructor unsets; an empty string
    // is restored as an empty string.
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DataDir, OverrideThenXdgThenHome) {
  ScopedEnv env;
  env.set("QUILLMAR_DATA_DIR", "/srv/quillmar-test");
  env.set("XDG_DATA_HOME", "/xdg");
  env.set("HOME", "/home/anna");
  EXPECT_EQ(*resolve_data_dir(), fs::path("/srv/quillmar-test"));
  EXPECT_TRUE(data_dir_overridden());
  env.set("QUILLMAR_DATA_DIR", "");
  EXPECT_TRUE(data_dir_overridden()) << "an empty value counts as set";
  EXPECT_EQ(*resolve_data_dir(), fs::path(""));
  env.set("QUILLMAR_DATA_DIR", nullptr);
  EXPECT_FALSE(data_dir_overridden());
  EXPECT_EQ(*resolve_data_dir(), fs::path("/xdg/pl.velmora.quillmar"));
  env.set("XDG_DATA_HOME", "relative/dir");  // not absolute: ignored
  EXPECT_EQ(*resolve_data_dir(), fs::path("/home/anna/.local/share/pl.velmora.quillmar"));
  env.set("XDG_DATA_HOME", nullptr);
  env.set("HOME", nullptr);
  EXPECT_FALSE(resolve_data_dir());
}

}  // namespace
}  // namespace torvelle
