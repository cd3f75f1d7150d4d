// Finding a command allocates nothing: every front-end call pays for the lookup, hits and misses
// alike, so a lookup that built a key or a temporary string would show up on every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/commands.h"
#include "support/alloc_count.h"

namespace torvelle {
namespace {

TEST(CommandLookup, AllocatesNothingForHitsOrMisses) {
  // Built before counting: the names as a shell holds them, each in its own heap buffer.
  std::vector<std::string> names;
  for (const auto& def : command_table()) names.emplace_back(def.name);
  for (const char* miss : {"", "abc", "Sync_now", "sync_now ", "ticket_updatf", "mail-changed",
                           "a_name_that_is_much_too_long_for_any_command"}) {
    names.emplace_back(miss);
  }

  const std::size_t before = torvelle::test::thread_allocations();
  std::size_t found = 0;
  for (const auto& name : names) found += command_find(name) != nullptr;
  EXPECT_EQ(torvelle::test::thread_allocations() - before, 0u);
  EXPECT_EQ(found, command_table().size());
}

}  // namespace
}  // namespace torvelle
