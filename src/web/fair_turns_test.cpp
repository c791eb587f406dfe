#include "web/fair_turns.h"

#include <atomic>
#include <thread>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

namespace cardora::web {
namespace {

// A pool driven by hand: each job is named "<group><n>"; started() lists
// the jobs in the order their places were granted.
class Pool {
 public:
  explicit Pool(FairTurnsLimits limits) : turns_(limits) {}

  FairTurns::Entry Ask(const std::string& group) {
    const std::string job = group + std::to_string(++asked_[group]);
    return turns_.Enter(group, [this, job] { started_.push_back(job); });
  }
  void Done(const std::string& group) { turns_.Leave(group); }
  const std::vector<std::string>& started() const { return started_; }
  FairTurns& turns() { return turns_; }

 private:
  FairTurns turns_;
  std::map<std::string, int> asked_;
  std::vector<std::string> started_;
};

TEST(FairTurnsTest, AGroupHoldsItsShareAndTheWaitingAreServedInTurn) {
  // Four places, two per group.
  Pool pool({.capacity = 4, .groupRunning = 2});
  for (int i = 0; i < 6; ++i) pool.Ask("a");  // a flood from one group
  EXPECT_EQ(pool.started(), (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(pool.turns().WaitingOf("a"), 4u);
  // Another group finds places free at once, while a waits.
  EXPECT_EQ(pool.Ask("b"), FairTurns::Entry::kStarted);
  EXPECT_EQ(pool.Ask("b"), FairTurns::Entry::kStarted);
  EXPECT_EQ(pool.Ask("b"), FairTurns::Entry::kWaiting);  // the pool is full
  EXPECT_EQ(pool.Ask("c"), FairTurns::Entry::kWaiting);
  // Places that free go in turn: a's next, then b's, then c's, never a
  // second of a's before the others had theirs.
  pool.Done("a");
  pool.Done("b");
  pool.Done("a");
  pool.Done("b");
  EXPECT_EQ(pool.started(), (std::vector<std::string>{"a1", "a2", "b1", "b2", "a3", "b3", "c1", "a4"}));
  const auto st = pool.turns().Stats();
  EXPECT_EQ(st.running, 4u);
  EXPECT_EQ(st.waiting, 2u);
}

TEST(FairTurnsTest, ANewcomerWaitsBehindOneJobOfEachGroupAtMost) {
  // The request workers' figures: 64 places, a quarter per group. Four
  // groups hold them all with hundreds waiting; a newcomer's request is
  // the fifth to start, whatever those groups keep asking.
  Pool pool({.capacity = 64, .groupRunning = 16});
  const std::vector<std::string> crowd = {"w", "x", "y", "z"};
  for (const auto& g : crowd) {
    for (int i = 0; i < 300; ++i) pool.Ask(g);
  }
  ASSERT_EQ(pool.started().size(), 64u);
  EXPECT_EQ(pool.Ask("newcomer"), FairTurns::Entry::kWaiting);
  for (const auto& g : crowd) pool.Ask(g);
  // The crowd's jobs end one by one: each group's next starts in its turn,
  // and the newcomer's comes after one of each group ahead of it.
  for (int i = 0; i < 5; ++i) pool.Done(crowd[static_cast<size_t>(i) % crowd.size()]);
  const std::vector<std::string> next(pool.started().begin() + 64, pool.started().end());
  EXPECT_EQ(next, (std::vector<std::string>{"w17", "x17", "y17", "z17", "newcomer1"}));
}

TEST(FairTurnsTest, PastItsTotalAGroupIsRefusedAtOnceAndOthersAreNot) {
  Pool pool({.capacity = 2, .groupRunning = 1, .groupTotal = 3});
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kStarted);
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kWaiting);
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kWaiting);
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kRefused);
  EXPECT_EQ(pool.Ask("b"), FairTurns::Entry::kStarted);
  EXPECT_EQ(pool.turns().Stats().refused, 1u);
  pool.Done("a");
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kWaiting);
  EXPECT_EQ(pool.Ask("a"), FairTurns::Entry::kRefused);
  // Groups that hold nothing leave no trace behind.
  pool.Done("b");
  for (int i = 0; i < 3; ++i) pool.Done("a");
  EXPECT_EQ(pool.turns().Stats().groups, 0u);
  EXPECT_EQ(pool.turns().Stats().running, 0u);
}

// Jobs as the pool starts them: the group of each start, in order.
struct Started {
  std::vector<std::string> order;
  std::function<void()> Job(const std::string& group) {
    return [this, group] { order.push_back(group); };
  }
};

TEST(FairTurnsTest, AGroupAtItsShareKeepsItsTurnWhileOthersPass) {
  FairTurns pool({.capacity = 3, .groupRunning = 1});
  Started s;
  ASSERT_EQ(pool.Enter("a", s.Job("a")), FairTurns::Entry::kStarted);
  ASSERT_EQ(pool.Enter("b", s.Job("b")), FairTurns::Entry::kStarted);
  ASSERT_EQ(pool.Enter("c", s.Job("c")), FairTurns::Entry::kStarted);
  ASSERT_EQ(pool.Enter("a", s.Job("a")), FairTurns::Entry::kWaiting);
  ASSERT_EQ(pool.Enter("d", s.Job("d")), FairTurns::Entry::kWaiting);
  s.order.clear();
  // The place "b" gives back cannot go to "a" (at its share): "d" passes.
  pool.Leave("b");
  EXPECT_EQ(s.order, (std::vector<std::string>{"d"}));
  // Once "a" is under its share its job is the next in turn.
  pool.Leave("a");
  EXPECT_EQ(s.order, (std::vector<std::string>{"d", "a"}));
}

TEST(FairTurnsTest, AStartMayEnterAndLeaveTheSamePool) {
  // Starts run without the pool's lock: a job that finishes at once (a
  // refusal answered on the spot) gives its place back from its start.
  FairTurns pool({.capacity = 1, .groupRunning = 1});
  int ran = 0;
  std::function<void()> finishAtOnce = [&] {
    ++ran;
    pool.Leave("a");
  };
  ASSERT_EQ(pool.Enter("b", [] {}), FairTurns::Entry::kStarted);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool.Enter("a", finishAtOnce), FairTurns::Entry::kWaiting);
  pool.Leave("b");
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(pool.Stats().running, 0u);
  EXPECT_EQ(pool.Stats().groups, 0u);
}

TEST(FairTurnsTest, AWithdrawnJobNeverStartsAndLetsGoOfWhatItHeld) {
  // One place. a holds it; a second of a's, then b's and c's wait. a's
  // waiting job withdraws: it never starts, what its start held goes at
  // once, and the place that frees goes to the next in turn.
  FairTurns pool({.capacity = 1, .groupRunning = 1});
  Started s;
  ASSERT_EQ(pool.Enter("a", s.Job("a")), FairTurns::Entry::kStarted);
  auto held = std::make_shared<int>(0);
  uint64_t ticket = 0;
  ASSERT_EQ(pool.Enter("a", [&s, held] { s.order.push_back("a withdrawn"); }, &ticket), FairTurns::Entry::kWaiting);
  uint64_t other = 0;
  ASSERT_EQ(pool.Enter("b", s.Job("b"), &other), FairTurns::Entry::kWaiting);
  ASSERT_EQ(pool.Enter("c", s.Job("c")), FairTurns::Entry::kWaiting);
  EXPECT_NE(ticket, other);
  EXPECT_TRUE(pool.Withdraw("a", ticket));
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(pool.WaitingOf("a"), 0u);
  EXPECT_EQ(pool.Stats().waiting, 2u);
  EXPECT_FALSE(pool.Withdraw("a", ticket));  // once only
  EXPECT_FALSE(pool.Withdraw("b", ticket));  // another group's ticket
  s.order.clear();
  pool.Leave("a");
  EXPECT_EQ(s.order, (std::vector<std::string>{"b"}));
  // A job whose start has run is no longer waiting: it gives its place back.
  EXPECT_FALSE(pool.Withdraw("b", other));
  pool.Leave("b");
  pool.Leave("c");
  EXPECT_EQ(s.order, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(pool.Stats().running, 0u);
  EXPECT_EQ(pool.Stats().waiting, 0u);
  EXPECT_EQ(pool.Stats().groups, 0u);
}

TEST(FairTurnsTest, ManyThreadsNeverHoldMoreThanTheSharesAllow) {
  // As a listener uses it: 8 threads enter jobs of 8 groups, each start
  // posts its job to a pool of workers, and each job gives its place back
  // when it ends. No group ever runs past its share, the pool never past its
  // capacity, and everything ends given back.
  constexpr size_t kCapacity = 6, kShare = 2;
  FairTurns pool({.capacity = kCapacity, .groupRunning = kShare});
  boost::asio::thread_pool workers(kCapacity + 2);
  std::atomic<int> running{0}, most{0}, done{0}, overShare{0};
  std::vector<std::atomic<int>> perGroup(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string group = "g" + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        auto job = [&, t, group] {
          const int now = ++running;
          int seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (++perGroup[t] > static_cast<int>(kShare)) ++overShare;
          std::this_thread::yield();
          --perGroup[t];
          --running;
          ++done;
          pool.Leave(group);
        };
        ASSERT_NE(pool.Enter(group, [&workers, job] { boost::asio::post(workers, job); }),
                  FairTurns::Entry::kRefused);
      }
    });
  }
  for (auto& th : threads) th.join();
  workers.join();
  EXPECT_EQ(done.load(), 8 * 300);
  EXPECT_LE(most.load(), static_cast<int>(kCapacity));
  EXPECT_EQ(overShare.load(), 0);
  EXPECT_EQ(pool.Stats().running, 0u);
  EXPECT_EQ(pool.Stats().waiting, 0u);
  EXPECT_EQ(pool.Stats().groups, 0u);
}

}  // namespace
}  // namespace cardora::web
