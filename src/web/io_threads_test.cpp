// The I/O threads a listener runs for the machine's cores.
#include "web/io_threads.h"

#include <sched.h>

#include <thread>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

TEST(IoThreadsTest, OnePerCoreWithinAFloorAndACap) {
  struct Case {
    unsigned cores;
    size_t want;
  };
  for (const Case& c : {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{8, 8}, Case{16, 16}, Case{17, 16},
                        Case{128, 16}}) {
    EXPECT_EQ(IoThreadCount(c.cores), c.want) << c.cores << " cores";
  }
}

TEST(IoThreadsTest, TheCoresAvailableFollowTheAffinity) {
  // As under `taskset -c 0`: one core allowed, one counted, whatever the
  // machine has.
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned got = CoresAvailable();
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(CoresAvailable(), static_cast<unsigned>(CPU_COUNT(&all)));
}

}  // namespace
}  // namespace cardora::web
