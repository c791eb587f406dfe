// The I/O threads a listener runs for the machine's cores.
#include "web/io_threads.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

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

TEST(IoThreadsTest, AContextPerThreadRunsItsJobsOnItsOwnThreadAlone) {
  // Three threads with a context each: the contexts are handed out in
  // turn, each runs all of its jobs on one thread, and a job that holds its
  // thread holds no other context's.
  IoThreads io(3, /*contextPerThread=*/true);
  std::vector<boost::asio::io_context*> contexts;
  for (int i = 0; i < 6; ++i) contexts.push_back(&io.Next());
  EXPECT_EQ(contexts[0], contexts[3]);
  EXPECT_NE(contexts[0], contexts[1]);
  EXPECT_NE(contexts[1], contexts[2]);
  std::mutex mu;
  std::map<boost::asio::io_context*, std::set<std::thread::id>> ran;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> others;
  std::atomic<int> left{2 * 50};
  boost::asio::post(*contexts[0], [released] { released.wait(); });
  for (int c = 1; c < 3; ++c) {
    for (int i = 0; i < 50; ++i) {
      boost::asio::post(*contexts[c], [&, ctx = contexts[c]] {
        {
          std::lock_guard lock(mu);
          ran[ctx].insert(std::this_thread::get_id());
        }
        if (--left == 0) others.set_value();
      });
    }
  }
  // The other two contexts' jobs all run while the first's thread is held.
  EXPECT_EQ(others.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
  std::lock_guard lock(mu);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[contexts[1]].size(), 1u);
  EXPECT_EQ(ran[contexts[2]].size(), 1u);
  EXPECT_NE(*ran[contexts[1]].begin(), *ran[contexts[2]].begin());
}

}  // namespace
}  // namespace cardora::web
