// The command table row by row (name, kind, owner, managed objects, argument keys, whether the body
// is in the build) against tests/data/command_table.txt, so that moving code between folders
// cannot change a command unnoticed. A deliberate change of the table updates the file: a failing
// run writes today's dump beside the build to compare or copy.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/commands.h"

namespace torvelle {
namespace {

std::string command_table_dump() {
  std::ostringstream out;
  for (const auto& def : command_table()) {
    out << def.name << ' ' << static_cast<int>(def.kind) << ' ' << static_cast<int>(def.owner) << ' ';
    const char* sep = "";
    for (int i = 0; i < kManagedKinds; ++i) {
      auto bit = static_cast<ManagedSet>(1u << i);
      if (def.objects & bit) {
        out << sep << managed_name(bit);
        sep = ",";
      }
    }
    if (def.objects == kManagedNone) out << '-';
    out << " [";
    sep = "";
    for (auto key : def.arg_keys()) {
      out << sep << key;
      sep = ",";
    }
    out << "] " << (def.built() ? "built" : "absent") << '\n';
  }
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CommandTableDump, MatchesTheRecordedTable) {
  std::ifstream golden_file(TORVELLE_TEST_DATA "/command_table.txt");
  EXPECT_TRUE(golden_file) << "no " TORVELLE_TEST_DATA "/command_table.txt";
  std::stringstream golden;
  if (golden_file) golden << golden_file.rdbuf();

  const std::string dump = command_table_dump();
  const auto want = lines_of(golden.str());
  const auto have = lines_of(dump);
  if (want == have) return;

  const std::string written = TORVELLE_BINARY_DIR "/command_table.txt";
  std::ofstream(written) << dump;
  std::size_t i = 0;
  while (i < want.size() && i < have.size() && want[i] == have[i]) ++i;
  ADD_FAILURE() << "the command table differs from the recorded one at row " << i + 1 << ":\n  recorded: "
                << (i < want.size() ? want[i] : "(end)") << "\n  today:    " << (i < have.size() ? have[i] : "(end)")
                << "\ntoday's table is in " << written;
}

}  // namespace
}  // namespace torvelle
