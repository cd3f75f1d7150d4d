// Finding a command allocates nothing: every front-end call pays for the lookup, hits and misses
// alike, so a lookup that built a key or a temporary string would show up on every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "lib/commands.h"

// Counts this thread's heap allocations (the whole test program shares this operator new).
namespace {
thread_local std::size_t t_allocations = 0;
}  // namespace

void* operator new(std::size_t n) {
  ++t_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace torvelle {
namespace {

TEST(CommandLookup, AllocatesNothingForHitsOrMisses) {
  // Built before counting: the names as a shell holds them, each in its own heap buffer.
  std::vector<std::string> names;
  for (const auto& spec : command_table()) names.emplace_back(spec.name);
  for (const char* miss : {"", "abc", "Sync_now", "sync_now ", "ticket_updatf", "mail-changed",
                           "a_name_that_is_much_too_long_for_any_command"}) {
    names.emplace_back(miss);
  }

  const std::size_t before = t_allocations;
  std::size_t found = 0;
  for (const auto& name : names) found += command_find(name) != nullptr;
  EXPECT_EQ(t_allocations - before, 0u);
  EXPECT_EQ(found, command_table().size());
}

}  // namespace
}  // namespace torvelle
