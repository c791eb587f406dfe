#include "base/memory.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace cardora::base {
namespace {

#if defined(__GLIBC__)
// An 8 MiB block is mapped on its own by default and unmapped when freed;
// once freed memory is retained it comes from the heap and stays there as
// free space for the next allocation.
TEST(RetainFreedMemory, KeepsALargeFreedBlockInTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  RetainFreedMemory();
  constexpr size_t kSize = size_t{8} << 20;
  const size_t mappedBefore = mallinfo2().hblkhd;
  char* block = static_cast<char*>(std::malloc(kSize));
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, kSize);
  EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);  // not a mapping of its own
  std::free(block);
  EXPECT_GE(mallinfo2().fordblks, kSize);  // kept as free heap space
}
#endif

}  // namespace
}  // namespace cardora::base
