#include "server/presence.h"

#include <chrono>

#include <gtest/gtest.h>

namespace cardora::server {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Online means seen within the last 45 seconds or holding a connection; the
// count skips its walk while nothing can be stale, and must stay exact at
// every boundary, also for entries seen again or released later.
TEST(PresenceCount, StaleEntriesLeaveExactlyAfter45Seconds) {
  base::ManualClock clock(base::Time::Unix(1'800'000'000));
  Presence p(clock);
  p.SeenOnline("a", "Ann");
  clock.Advance(seconds(30));
  p.SeenOnline("b", "Bob");
  auto release = p.WatchOnline("c");
  clock.Advance(seconds(15));  // a: exactly 45 s
  EXPECT_EQ(p.OnlineCount(), 3u);
  clock.Advance(nanoseconds(1));
  EXPECT_EQ(p.OnlineCount(), 2u);  // a gone
  p.SeenOnline("b");               // b seen again: stays 45 s more
  clock.Advance(seconds(45));
  EXPECT_EQ(p.OnlineCount(), 2u);
  release();                       // c stays 45 s after its last connection
  clock.Advance(seconds(45));
  EXPECT_EQ(p.OnlineCount(), 1u);  // b gone, c at exactly 45 s
  EXPECT_EQ(p.OnlineNames(), (std::vector<std::string>{}));  // nameless entries
  clock.Advance(nanoseconds(1));
  EXPECT_EQ(p.OnlineCount(), 0u);
  p.SeenOnline("a", "Ann");
  EXPECT_EQ(p.OnlineNames(), (std::vector<std::string>{"Ann"}));
  clock.Advance(seconds(46));
  EXPECT_EQ(p.OnlineCount(), 0u);
}

}  // namespace
}  // namespace cardora::server
