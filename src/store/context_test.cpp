#include "store/context.h"

#include <gtest/gtest.h>

namespace cardora::store {
namespace {

// A bound within a caller's context: the earlier deadline wins, and a
// cancellation of either copy ends both.
TEST(ContextWithinTest, EarlierDeadlineAndSharedCancellation) {
  base::ManualClock clock;
  const Context open;
  const Context step = open.Within(std::chrono::seconds(90), clock);
  EXPECT_FALSE(step.Err());
  clock.Advance(std::chrono::seconds(89));
  EXPECT_FALSE(step.Err());
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(step.Err() && base::Is(*step.Err(), kDeadlineExceeded));
  EXPECT_FALSE(open.Err());

  const Context shortCaller = Context::WithTimeout(std::chrono::seconds(10), clock);
  const Context bounded = shortCaller.Within(std::chrono::seconds(90), clock);
  clock.Advance(std::chrono::seconds(10));
  EXPECT_TRUE(bounded.Err() && base::Is(*bounded.Err(), kDeadlineExceeded));

  const Context caller;
  const Context inner = caller.Within(std::chrono::seconds(90), clock);
  caller.Cancel();
  EXPECT_TRUE(inner.Err() && base::Is(*inner.Err(), kContextCanceled));
}

}  // namespace
}  // namespace cardora::store
