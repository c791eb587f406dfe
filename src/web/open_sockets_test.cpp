// The registry of open WebSockets, with stand-in connections whose
// reader and writer are real threads.
#include "web/open_sockets.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

using namespace std::chrono_literals;

// A stand-in for one table WebSocket. The writer runs until it is asked to
// close, then sends its close frame (records the code) and ends, unless the
// test holds it; the reader waits for the writer, as the real reader does,
// and gives the membership back as the connection's last act.
class StandIn {
 public:
  explicit StandIn(OpenSockets& sockets, bool held = false) : held_(held) {
    auto membership = sockets.Add([this](uint16_t code) {
      std::lock_guard l(mu_);
      asked_ = code;
      cv_.notify_all();
    });
    booked_ = membership.has_value();
    if (!booked_) return;
    writer_ = std::thread([this] {
      std::unique_lock l(mu_);
      cv_.wait(l, [this] { return asked_.has_value() && !held_; });
      sent_ = *asked_;
    });
    reader_ = std::thread([this, m = std::move(*membership)]() mutable {
      writer_.join();
      ended_ = true;
      m.Leave();
    });
  }
  ~StandIn() {
    Release();
    if (reader_.joinable()) reader_.join();
  }
  // Lets a held writer finish.
  void Release() {
    std::lock_guard l(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Closes on its own (the player left): the writer ends with a normal close.
  void CloseByPeer() {
    std::lock_guard l(mu_);
    asked_ = 1000;
    cv_.notify_all();
  }
  void WaitEnded() {
    if (reader_.joinable()) reader_.join();
  }
  bool booked() const { return booked_; }
  bool ended() const { return ended_; }
  std::optional<uint16_t> sent() {
    std::lock_guard l(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<uint16_t> asked_;
  std::optional<uint16_t> sent_;
  bool held_;
  bool booked_ = false;
  std::atomic<bool> ended_{false};
  std::thread writer_;
  std::thread reader_;
};

TEST(OpenSocketsTest, CloseAllClosesEveryConnectionWithGoingAwayAndWaitsForItsWorkers) {
  struct Case {
    std::string name;
    int open;         // connections still open at the stop
    int leftBefore;   // connections that closed on their own before it
  };
  const std::vector<Case> cases = {
      {"none", 0, 0},
      {"one", 1, 0},
      {"several", 5, 0},
      {"some left first", 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenSockets sockets;
    std::vector<std::unique_ptr<StandIn>> left;
    for (int i = 0; i < c.leftBefore; ++i) {
      left.push_back(std::make_unique<StandIn>(sockets));
      left.back()->CloseByPeer();
      left.back()->WaitEnded();
    }
    std::vector<std::unique_ptr<StandIn>> open;
    for (int i = 0; i < c.open; ++i) open.push_back(std::make_unique<StandIn>(sockets));
    EXPECT_EQ(sockets.Open(), static_cast<size_t>(c.open));
    sockets.CloseAll();
    EXPECT_EQ(sockets.Open(), 0u);
    for (auto& s : open) {
      EXPECT_TRUE(s->ended());
      EXPECT_EQ(s->sent(), kCloseGoingAway);
    }
    // Those that had gone were not asked again.
    for (auto& s : left) EXPECT_EQ(s->sent(), 1000);
  }
}

TEST(OpenSocketsTest, CloseAllWaitsForAWriterStillSending) {
  OpenSockets sockets;
  StandIn quick(sockets);
  StandIn slow(sockets, /*held=*/true);
  auto closed = std::async(std::launch::async, [&] { sockets.CloseAll(); });
  // The slow connection's writer has not finished: the stop must not go on.
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  EXPECT_FALSE(slow.ended());
  slow.Release();
  closed.get();
  EXPECT_TRUE(quick.ended());
  EXPECT_TRUE(slow.ended());
  EXPECT_EQ(slow.sent(), kCloseGoingAway);
}

TEST(OpenSocketsTest, NoConnectionIsBookedOnceTheStopHasBegun) {
  OpenSockets sockets;
  sockets.CloseAll();
  StandIn late(sockets);
  EXPECT_FALSE(late.booked());
  EXPECT_EQ(sockets.Open(), 0u);
}

TEST(OpenSocketsTest, AMovedMembershipLeavesOnce) {
  OpenSockets sockets;
  auto a = sockets.Add({});
  auto b = sockets.Add({});
  ASSERT_TRUE(a && b);
  OpenSockets::Membership moved = std::move(*a);
  EXPECT_FALSE(*a);
  EXPECT_EQ(sockets.Open(), 2u);
  a.reset();
  EXPECT_EQ(sockets.Open(), 2u);
  moved = std::move(*b);  // gives the first back, takes the second
  EXPECT_EQ(sockets.Open(), 1u);
  moved.Leave();
  moved.Leave();
  EXPECT_EQ(sockets.Open(), 0u);
}

}  // namespace
}  // namespace cardora::web
