/*
 * Replaces the global operator new and delete to keep per-thread counts of allocations, live bytes
 * and their peak, using malloc_usable_size on both sides so the sums match.
 */
#include "support/alloc_count.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_allocations = 0;
// Signed, because a thread that frees another's blocks can go below zero.
thread_local std::ptrdiff_t t_live = 0;
thread_local std::ptrdiff_t t_peak = 0;
thread_local std::ptrdiff_t t_base = 0;

void freed(void* p) {
  if (p == nullptr) return;
  t_live -= static_cast<std::ptrdiff_t>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  ++t_allocations;
  // malloc(0) may return null, which would look like a failure here.
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    t_live += static_cast<std::ptrdiff_t>(malloc_usable_size(p));
    if (t_live > t_peak) t_peak = t_live;
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { freed(p); }
void operator delete(void* p, std::size_t) noexcept { freed(p); }

namespace torvelle::test {

std::size_t thread_allocations() { return t_allocations; }

// With 100 bytes live at the reset and a later high of 350, gives 250.
std::size_t thread_heap_peak() { return t_peak > t_base ? static_cast<std::size_t>(t_peak - t_base) : 0; }

void thread_heap_peak_reset() { t_base = t_peak = t_live; }

}  // namespace torvelle::test
