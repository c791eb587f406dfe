#include "base/memory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

// However many threads allocate at once, they share kAllocatorArenas heaps
// (glibc's report lists one <heap> per arena). In a process of its own, so
// that no arena made before the setting counts.
TEST(ShareAllocatorArenas, ThreadsShareAFewHeaps) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShareAllocatorArenas();
        std::vector<std::thread> threads;
        std::atomic<int> holding{0};
        for (int i = 0; i < 32; ++i) {
          threads.emplace_back([&] {
            void* p = std::malloc(1000);
            std::memset(p, 1, 1000);
            ++holding;
            while (holding.load() < 32) std::this_thread::yield();  // all allocate at once
            std::free(p);
          });
        }
        for (auto& t : threads) t.join();
        char* text = nullptr;
        size_t size = 0;
        FILE* report = open_memstream(&text, &size);
        malloc_info(0, report);
        std::fclose(report);
        int heaps = 0;
        for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++heaps;
        std::free(text);
        std::fprintf(stderr, "heaps=%d\n", heaps);
        std::exit(heaps >= 1 && heaps <= kAllocatorArenas ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "heaps=");
}
#endif

}  // namespace
}  // namespace cardora::base
