#include "base/memory.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#include <cstring>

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
  // An operator's own setting (MALLOC_ARENA_MAX, or glibc.malloc.arena_max
  // in GLIBC_TUNABLES) is left as it is.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  if (const char* tunables = std::getenv("GLIBC_TUNABLES");
      tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr) {
    return;
  }
  mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

}  // namespace cardora::base
