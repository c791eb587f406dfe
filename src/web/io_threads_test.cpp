// The I/O threads a listener runs for the machine's cores.
#include "web/io_threads.h"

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

}  // namespace
}  // namespace cardora::web
