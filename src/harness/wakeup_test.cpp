/*
 * Checks WakeQueue by its return values and a notifier count: posts merge while one is pending,
 * taking it allows another, and a wait ends on a post or a stop.
 */
#include "harness/wakeup.h"

#include <thread>

#include <gtest/gtest.h>

namespace cardora::harness {
namespace {

TEST(WakeQueue, PostsCoalesceIntoOne) {
  WakeQueue q;
  EXPECT_FALSE(q.Pending());
  EXPECT_TRUE(q.Post());
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(q.Post());
  EXPECT_TRUE(q.TryTake());
  EXPECT_FALSE(q.TryTake());
}

TEST(WakeQueue, WaitWakesOnPostAndOnStop) {
  WakeQueue q;
  std::stop_source src;
  std::thread reader([&] { EXPECT_TRUE(q.Wait(src.get_token())); });
  // May run before or after the reader blocks; the pending flag lasts until taken.
  q.Post();
  reader.join();
  std::thread stopped([&] { EXPECT_FALSE(q.Wait(src.get_token())); });
  src.request_stop();
  stopped.join();
}

TEST(WakeQueue, NotifierRunsOnlyForQueuedWakeUps) {
  int calls = 0;
  WakeQueue q([&] { ++calls; });
  q.Post();
  q.Post();
  EXPECT_EQ(calls, 1);
  q.TryTake();
  q.Post();
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace cardora::harness
