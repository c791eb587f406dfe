#include "server/hand_observation_writer.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_waits.h"

namespace cardora::server {
namespace {

using Batch = std::vector<std::pair<std::string, std::string>>;  // account, hand

// The store's side: records each batch as it arrives (one call, one commit);
// while `hold` is set a call waits inside the write, and the next `failures`
// calls fail.
class ObservationCommits {
 public:
  base::Result<void> Write(std::span<const store::HandObservation> batch) {
    std::unique_lock lock(mu_);
    Batch b;
    for (const auto& o : batch) b.emplace_back(o.AccountID, o.HandID);
    batches_.push_back(std::move(b));
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    if (failures_ > 0) {
      --failures_;
      return base::Fail("disk I/O error");
    }
    return {};
  }
  void Hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    changed_.notify_all();
  }
  void FailNext(int n) {
    std::lock_guard lock(mu_);
    failures_ = n;
  }
  // Waits until n batches have reached the store. When they do not come,
  // the held commits are let go, so that the writer can still stop.
  ::testing::AssertionResult AwaitBatches(size_t n) {
    std::unique_lock lock(mu_);
    if (changed_.wait_for(lock, base::testing::kTestWait, [&] { return batches_.size() >= n; })) {
      return ::testing::AssertionSuccess();
    }
    hold_ = false;
    changed_.notify_all();
    return ::testing::AssertionFailure() << "waited " << base::testing::kTestWait.count() << " s for batch " << n
                                         << " to reach the store; " << batches_.size() << " came";
  }
  std::vector<Batch> Batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Batch> batches_;
  bool hold_ = false;
  int failures_ = 0;
};

class HandObservationWriterTest : public ::testing::Test {
 protected:
  HandObservationWriter::Write Writes() {
    return [this](std::span<const store::HandObservation> b) { return commits.Write(b); };
  }
  std::function<void(const std::string&)> Logs() {
    return [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logs.push_back(line);
    };
  }
  static std::shared_ptr<HandObservationWriter::Source> Conn(const std::string& account) {
    return std::make_shared<HandObservationWriter::Source>(account);
  }

  ObservationCommits commits;
  std::mutex logMu;
  std::vector<std::string> logs;
};

// A table's new hand reaches its eight connections while the writer is busy
// with an earlier commit: all eight observations, and the newer hand of the
// connection whose write was running, go to the store in one batch.
TEST_F(HandObservationWriterTest, ObservationsOfManyConnectionsShareOneCommit) {
  HandObservationWriter writer(Writes(), Logs());
  commits.Hold(true);
  auto first = Conn("acc_alice");
  writer.Observe(first, "h1");
  ASSERT_TRUE(commits.AwaitBatches(1));  // the writer waits inside the first commit
  std::vector<std::shared_ptr<HandObservationWriter::Source>> conns;
  for (int i = 0; i < 8; ++i) {
    conns.push_back(Conn("acc_" + std::to_string(i)));
    writer.Observe(conns.back(), "h2");
    writer.Observe(conns.back(), "h2");  // a second push of the same hand
  }
  writer.Observe(first, "h2");
  commits.Hold(false);
  writer.Stop();

  const auto batches = commits.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0], (Batch{{"acc_alice", "h1"}}));
  Batch want;
  for (int i = 0; i < 8; ++i) want.emplace_back("acc_" + std::to_string(i), "h2");
  want.emplace_back("acc_alice", "h2");
  EXPECT_EQ(batches[1], want);
  EXPECT_TRUE(logs.empty());
}

// A push job's observations, queued together while the writer is idle, go
// to the store in one commit; a connection shown no hand has none.
TEST_F(HandObservationWriterTest, ObservationsQueuedTogetherShareOneCommit) {
  HandObservationWriter writer(Writes(), Logs());
  std::vector<HandObservationWriter::Observation> job;
  Batch want;
  for (int i = 0; i < 8; ++i) {
    const std::string account = "acc_" + std::to_string(i);
    job.emplace_back(Conn(account), i == 3 ? "" : "h1");
    if (i != 3) want.emplace_back(account, "h1");
  }
  writer.ObserveAll(job);
  writer.Stop();
  EXPECT_EQ(commits.Batches(), std::vector<Batch>{want});
}

// A failed commit is logged and its hands are not marked stored: the next
// push's observation of the same hand writes it. Once stored, the hand is not
// written again; each of several hands queued meanwhile is.
TEST_F(HandObservationWriterTest, FailedBatchIsRetriedByALaterObservation) {
  HandObservationWriter writer(Writes(), Logs());
  auto conn = Conn("acc_bob");
  auto other = Conn("acc_cat");
  size_t seen = 0;
  // Every round before this one has settled once the other connection's
  // observation of `hand` reaches the store.
  auto settle = [&](const std::string& hand) {
    writer.Observe(other, hand);
    ASSERT_TRUE(commits.AwaitBatches(++seen));
    EXPECT_EQ(commits.Batches().back(), (Batch{{"acc_cat", hand}}));
  };

  commits.FailNext(1);
  writer.Observe(conn, "h1");
  ASSERT_TRUE(commits.AwaitBatches(++seen));
  settle("x1");
  {
    std::lock_guard lock(logMu);
    ASSERT_EQ(logs, (std::vector<std::string>{"observe hand h1: disk I/O error"}));
  }
  writer.Observe(conn, "h1");  // the next push
  ASSERT_TRUE(commits.AwaitBatches(++seen));
  EXPECT_EQ(commits.Batches().back(), (Batch{{"acc_bob", "h1"}}));
  settle("x2");
  writer.Observe(conn, "h1");  // stored: nothing to write
  settle("x3");

  commits.Hold(true);
  writer.Observe(other, "x4");
  ASSERT_TRUE(commits.AwaitBatches(++seen));
  writer.Observe(conn, "h2");
  writer.Observe(conn, "h3");
  commits.Hold(false);
  writer.Stop();
  const auto batches = commits.Batches();
  ASSERT_EQ(batches.size(), seen + 1);
  EXPECT_EQ(batches.back(), (Batch{{"acc_bob", "h2"}, {"acc_bob", "h3"}}));
}

// Hands dealt back to back while a commit is slow: each one a connection was
// shown reaches the store in the next round, the one being written and the
// ones already queued not twice, and a connection's backlog is bounded (its
// newest hands kept).
TEST_F(HandObservationWriterTest, EveryHandShownDuringASlowCommitIsWritten) {
  struct Case {
    std::string name;
    int shown;  // hands h1.. shown while h0 is being written
  } cases[] = {{"two hands", 2}, {"a full backlog", int(HandObservationWriter::kMaxQueuedHands)},
               {"past the bound", int(HandObservationWriter::kMaxQueuedHands) + 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObservationCommits store;
    HandObservationWriter writer([&store](std::span<const store::HandObservation> b) { return store.Write(b); },
                                 Logs());
    auto conn = Conn("acc_dana");
    store.Hold(true);
    writer.Observe(conn, "h0");
    ASSERT_TRUE(store.AwaitBatches(1));  // h0's commit is running
    writer.Observe(conn, "h0");  // another push of the hand being written
    for (int i = 1; i <= c.shown; ++i) {
      const std::string hand = "h" + std::to_string(i);
      writer.Observe(conn, hand);
      writer.Observe(conn, hand);  // every push of the hand observes it again
    }
    store.Hold(false);
    writer.Stop();
    Batch want;
    const int first = std::max(1, c.shown - int(HandObservationWriter::kMaxQueuedHands) + 1);
    for (int i = first; i <= c.shown; ++i) want.emplace_back("acc_dana", "h" + std::to_string(i));
    EXPECT_EQ(store.Batches(), (std::vector<Batch>{{{"acc_dana", "h0"}}, want}));
  }
  EXPECT_TRUE(logs.empty());
}

// An observation queued when its connection closes, and one queued when the
// writer is told to stop, are still written; one after the stop is dropped.
TEST_F(HandObservationWriterTest, QueuedObservationsOutliveTheirConnectionAndTheStop) {
  HandObservationWriter writer(Writes(), Logs());
  commits.Hold(true);
  auto busy = Conn("acc_alice");
  writer.Observe(busy, "h1");
  ASSERT_TRUE(commits.AwaitBatches(1));
  auto closing = Conn("acc_bob");
  writer.Observe(closing, "h1");
  closing.reset();  // the connection has gone
  auto late = Conn("acc_cat");
  writer.Observe(late, "h1");
  std::thread stopper([&] { writer.Stop(); });
  commits.Hold(false);
  stopper.join();
  writer.Observe(late, "h2");
  writer.Stop();

  const auto batches = commits.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[1], (Batch{{"acc_bob", "h1"}, {"acc_cat", "h1"}}));
}

}  // namespace
}  // namespace cardora::server
