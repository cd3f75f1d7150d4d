// Heap allocations of the calling thread, counted by a replaced global operator new: a test shows
// that a hot path allocates nothing by reading the count before and after it. The replacement
// only counts and calls malloc, so the test programs that link it without reading it are unchanged.
#pragma once

#include <cstddef>

namespace torvelle::test {

std::size_t thread_allocations();

}  // namespace torvelle::test
