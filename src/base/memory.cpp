#include "base/memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cardora::base {

void RetainFreedMemory() {
#if defined(__GLIBC__)
  // Either setting also stops glibc from adjusting both on its own.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

void ShareAllocatorArenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

}  // namespace cardora::base
