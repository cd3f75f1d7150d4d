// Runs the built torvelle-headless with a data directory and a script of input lines, and
// collects what it wrote. The process reads the whole script, then its standard input ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json_fwd.h"

namespace torvelle::test {

struct HeadlessRun {
  int exit_code = -1;
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string errors;              // standard error
};

std::filesystem::path headless_binary();
HeadlessRun run_headless(const std::filesystem::path& data_dir, const std::vector<std::string>& input);

}  // namespace torvelle::test
