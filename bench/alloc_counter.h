// Counts a benchmark program's heap allocations: the global operator new is
// replaced by a counting malloc, its deletes by free. Include it from the one
// source file of the program (a replacement is defined once per program).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// malloc and free pair up here, which the compiler cannot see through
// inlined library code.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace cardora::benchfixture {

inline std::atomic<uint64_t> gAllocations{0};

// Allocations made by operator new so far.
inline uint64_t Allocations() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace cardora::benchfixture

void* operator new(std::size_t n) {
  cardora::benchfixture::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
