// The source numbers of a reply answer: any text gives a sorted list without repeats, every
// number within 1 and the number offered. The first byte picks how many sources were offered.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai/reply/reply_prompt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint64_t offered = data[0] % 40;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto used = torvelle::ai::reply_used_sources(text, offered);
  if (!std::is_sorted(used.begin(), used.end())) std::abort();
  if (std::adjacent_find(used.begin(), used.end()) != used.end()) std::abort();
  for (const auto n : used)
    if (n < 1 || n > offered) std::abort();
  return 0;
}
