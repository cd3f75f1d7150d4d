// Heap allocations of the calling thread, counted by a replaced global operator new: a test shows
// that a hot path allocates nothing by reading the count before and after it, or that a reading
// holds no more than some bound at once by the peak of the bytes the thread's allocations hold.
// The replacement only counts and calls malloc, so the test programs that link it without reading
// it are unchanged.
#pragma once

#include <cstddef>

namespace torvelle::test {

std::size_t thread_allocations();

// The most bytes the calling thread's live allocations held since the last
// thread_heap_peak_reset(), beyond what they held then (memory freed by another thread is not
// taken off; the allocator's rounding counts). What the SQLite library allocates itself is not
// operator new and not counted.
std::size_t thread_heap_peak();
void thread_heap_peak_reset();

}  // namespace torvelle::test
