// The ledger of handed-over sockets: bounds per client group and in total,
// the watchers that give way to a seated player, and a seat's standing held
// by one socket at a time.
#include "web/socket_slots.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cardora::web {
namespace {

using SlotKind = SocketSlots::Kind;
using SlotTake = SocketSlots::Take;

// A socket as the ledger sees it: its slot, and whether it was asked to
// give way.
struct HeldSocket {
  std::string client;
  SocketSlot slot;
  std::shared_ptr<bool> asked = std::make_shared<bool>(false);
  // The kind of the socket it was asked to give way to.
  std::shared_ptr<SlotKind> forWhom = std::make_shared<SlotKind>(SlotKind::kWatcher);
};

SocketSlots::Closer Asker(const HeldSocket& s) {
  return [asked = s.asked, forWhom = s.forWhom](SlotKind kind) {
    *asked = true;
    *forWhom = kind;
  };
}

SlotTake OpenSlot(SocketSlots& slots, std::vector<std::unique_ptr<HeldSocket>>& open, const std::string& client, SlotKind kind,
             bool withCloser = true, const std::string& seat = "") {
  auto s = std::make_unique<HeldSocket>();
  s->client = client;
  const SlotTake took = slots.Open(client, kind, s->slot, seat);
  if (took != SlotTake::kTaken) return took;
  if (withCloser) s->slot.SetCloser(Asker(*s));
  open.push_back(std::move(s));
  return took;
}

std::vector<std::string> AskedToGiveWay(const std::vector<std::unique_ptr<HeldSocket>>& open) {
  std::vector<std::string> out;
  for (const auto& s : open) {
    if (*s->asked) out.push_back(s->client);
  }
  return out;
}

TEST(SocketSlots, BoundsAndWhoGivesWay) {
  struct Case {
    const char* name;
    SocketSlotLimits limits;
    // Held before the last: (client, watchers, seated).
    std::vector<std::tuple<std::string, int, int>> held;
    std::string client;  // the last one's
    SlotKind kind;
    SlotTake want;
    std::vector<std::string> gaveWay;  // the clients whose socket was asked to close
  };
  const std::vector<Case> cases = {
      {"room for a watcher", {4, 2, 8}, {{"a", 1, 0}}, "a", SlotKind::kWatcher, SlotTake::kTaken, {}},
      {"a watcher at its share", {8, 2, 8}, {{"a", 2, 0}}, "a", SlotKind::kWatcher, SlotTake::kOverShare, {}},
      // A watcher at the total: the group holding the most gives way when it
      // holds two more than the watcher's group.
      {"a watcher at the total: the group holding the most", {3, 2, 8}, {{"a", 2, 0}, {"b", 1, 0}}, "c",
       SlotKind::kWatcher, SlotTake::kTaken, {"a"}},
      {"a watcher at the total, one fewer than the most", {3, 2, 8}, {{"a", 2, 0}, {"b", 1, 0}}, "b",
       SlotKind::kWatcher, SlotTake::kFull, {}},
      {"a watcher at the total, every group holding one", {3, 2, 8}, {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}}, "d",
       SlotKind::kWatcher, SlotTake::kFull, {}},
      {"a watcher at the total, the most holding only seats", {4, 4, 8}, {{"a", 0, 3}, {"b", 1, 0}}, "c",
       SlotKind::kWatcher, SlotTake::kFull, {}},
      {"a watcher at the total, the most with watchers", {6, 4, 8}, {{"a", 0, 3}, {"b", 3, 0}}, "c",
       SlotKind::kWatcher, SlotTake::kTaken, {"b"}},
      {"a watcher at the total and its share", {3, 2, 8}, {{"a", 2, 0}, {"b", 1, 0}}, "a", SlotKind::kWatcher,
       SlotTake::kOverShare, {}},
      {"a watcher, too many giving way already", {2, 4, 0}, {{"a", 2, 0}}, "b", SlotKind::kWatcher, SlotTake::kFull,
       {}},
      {"seated at its share: its own watcher", {8, 2, 8}, {{"a", 2, 0}, {"b", 2, 0}}, "a", SlotKind::kSeated,
       SlotTake::kTaken, {"a"}},
      {"seated at its share without a watcher", {8, 2, 8}, {{"a", 0, 2}, {"b", 2, 0}}, "a", SlotKind::kSeated,
       SlotTake::kOverShare, {}},
      {"seated at the total: the group holding most", {5, 4, 8}, {{"a", 1, 0}, {"b", 3, 0}, {"c", 0, 1}}, "c",
       SlotKind::kSeated, SlotTake::kTaken, {"b"}},
      {"seated at the total: most with a watcher", {5, 4, 8}, {{"a", 1, 0}, {"b", 0, 3}, {"c", 0, 1}}, "c",
       SlotKind::kSeated, SlotTake::kTaken, {"a"}},
      {"seated at the total, only seated", {3, 4, 8}, {{"a", 0, 2}, {"b", 0, 1}}, "c", SlotKind::kSeated, SlotTake::kFull,
       {}},
      {"seated, too many giving way already", {2, 4, 0}, {{"a", 2, 0}}, "b", SlotKind::kSeated, SlotTake::kFull, {}},
      {"no bounds", {0, 0, 8}, {{"a", 50, 0}}, "a", SlotKind::kWatcher, SlotTake::kTaken, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketSlots slots(c.limits);
    std::vector<std::unique_ptr<HeldSocket>> open;
    for (const auto& [client, watchers, seated] : c.held) {
      for (int i = 0; i < watchers; ++i) ASSERT_EQ(OpenSlot(slots, open, client, SlotKind::kWatcher), SlotTake::kTaken);
      for (int i = 0; i < seated; ++i) ASSERT_EQ(OpenSlot(slots, open, client, SlotKind::kSeated), SlotTake::kTaken);
    }
    const size_t before = slots.Held();
    EXPECT_EQ(OpenSlot(slots, open, c.client, c.kind), c.want);
    EXPECT_EQ(AskedToGiveWay(open), c.gaveWay);
    // Each is told whose socket takes its place.
    for (const auto& s : open) {
      if (*s->asked) {
        EXPECT_EQ(*s->forWhom, c.kind);
      }
    }
    // A socket giving way keeps its slot (its descriptor) until it is gone.
    EXPECT_EQ(slots.Held(), before + (c.want == SlotTake::kTaken ? 1 : 0));
    EXPECT_EQ(slots.GivingWay(), c.gaveWay.size());
  }
}

TEST(SocketSlots, TheNewestWatcherGivesWayAndItsSlotStaysUntilGone) {
  SocketSlots slots({2, 2, 8});
  std::vector<std::unique_ptr<HeldSocket>> open;
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher), SlotTake::kTaken);
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher), SlotTake::kTaken);
  ASSERT_EQ(OpenSlot(slots, open, "b", SlotKind::kSeated), SlotTake::kTaken);
  EXPECT_FALSE(*open[0]->asked);
  EXPECT_TRUE(*open[1]->asked);
  EXPECT_EQ(slots.Held(), 3u);
  EXPECT_EQ(slots.HeldBy("a"), 1u);
  // No second seated socket gets in by the same watcher.
  ASSERT_EQ(OpenSlot(slots, open, "b", SlotKind::kSeated), SlotTake::kTaken);
  EXPECT_TRUE(*open[0]->asked);
  EXPECT_EQ(slots.GivingWay(), 2u);
  EXPECT_EQ(OpenSlot(slots, open, "b", SlotKind::kSeated), SlotTake::kOverShare);
  // Gone: the slots come back, and the group with them.
  open[0]->slot.Reset();
  open[1]->slot.Reset();
  EXPECT_EQ(slots.Held(), 2u);
  EXPECT_EQ(slots.GivingWay(), 0u);
  EXPECT_EQ(slots.HeldBy("a"), 0u);
  EXPECT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher), SlotTake::kFull);
  open[2]->slot.Reset();
  EXPECT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher), SlotTake::kTaken);
}

TEST(SocketSlots, AWatcherAskedBeforeItsCloserIsSetIsAskedWhenItIs) {
  SocketSlots slots({1, 1, 8});
  std::vector<std::unique_ptr<HeldSocket>> open;
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher, false), SlotTake::kTaken);
  ASSERT_EQ(OpenSlot(slots, open, "b", SlotKind::kSeated), SlotTake::kTaken);
  EXPECT_FALSE(*open[0]->asked);
  open[0]->slot.SetCloser(Asker(*open[0]));
  EXPECT_TRUE(*open[0]->asked);
  EXPECT_EQ(*open[0]->forWhom, SlotKind::kSeated);
}

TEST(SocketSlots, AMovedSlotIsGivenBackOnce) {
  SocketSlots slots({4, 4, 8});
  SocketSlot first;
  ASSERT_EQ(slots.Open("a", SlotKind::kWatcher, first), SlotTake::kTaken);
  SocketSlot second = std::move(first);
  EXPECT_FALSE(first);
  first.Reset();
  EXPECT_EQ(slots.Held(), 1u);
  second.Reset();
  EXPECT_EQ(slots.Held(), 0u);
}

// The sockets asked to give way, by their place in `open`.
std::vector<size_t> GaveWay(const std::vector<std::unique_ptr<HeldSocket>>& open) {
  std::vector<size_t> out;
  for (size_t i = 0; i < open.size(); ++i) {
    if (*open[i]->asked) out.push_back(i);
  }
  return out;
}

TEST(SocketSlots, ASeatStandsBehindItsNewestSocket) {
  struct Socket {
    std::string client;
    std::string seat;  // empty: a watcher's
  };
  struct Case {
    const char* name;
    SocketSlotLimits limits;
    std::vector<Socket> held;  // opened in order, each taken
    Socket last;
    SlotTake want;
    std::vector<size_t> gaveWay;  // places among the sockets opened
    size_t seated;                // standings held after the last
  };
  const std::vector<Case> cases = {
      {"a second socket of a seat takes its standing", {8, 8, 8}, {{"a", "s"}}, {"a", "s"}, SlotTake::kTaken, {}, 1},
      {"one standing per seat, whatever the count", {0, 0, 8}, {{"a", "s"}, {"a", "s"}, {"a", "s"}, {"a", "t"}},
       {"a", "s"}, SlotTake::kTaken, {}, 2},
      // A dropped connection the server has not seen go, and its
      // replacement, at the address's share.
      {"a replacement at its share: the socket it replaces gives way", {8, 2, 8}, {{"a", "s"}, {"a", ""}},
       {"a", "s"}, SlotTake::kTaken, {0}, 1},
      {"a replacement from another network at the total", {2, 2, 8}, {{"a", "s"}, {"b", "t"}}, {"c", "s"},
       SlotTake::kTaken, {0}, 2},
      {"at the total the group holding the most, its oldest replaced first", {4, 4, 8},
       {{"a", "s"}, {"a", "s"}, {"a", "s"}, {"b", ""}}, {"c", "u"}, SlotTake::kTaken, {0}, 2},
      // One account floods its own seat: its own replaced sockets give way,
      // the honest watchers stay and an honest seat gets in.
      {"a flooded seat takes no watcher's place", {5, 8, 8},
       {{"w", ""}, {"x", ""}, {"a", "s"}, {"a", "s"}, {"a", "s"}, {"a", "s"}}, {"h", "t"}, SlotTake::kTaken, {2, 3},
       2},
      {"a watcher at the total: the most's replaced sockets first", {4, 4, 8},
       {{"a", "s"}, {"a", "s"}, {"a", "s"}, {"b", ""}}, {"c", ""}, SlotTake::kTaken, {0}, 1},
      {"a watcher at the total: never a seat's standing socket", {4, 4, 8},
       {{"a", "s"}, {"a", "t"}, {"a", "u"}, {"b", ""}}, {"c", ""}, SlotTake::kFull, {}, 3},
      {"a refused replacement leaves the standing where it was", {2, 2, 0}, {{"a", "s"}, {"b", "t"}}, {"a", "s"},
       SlotTake::kFull, {}, 2},
      {"a seat's socket is no watcher of another seat", {2, 2, 8}, {{"a", "s"}, {"b", "t"}}, {"c", "u"},
       SlotTake::kFull, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketSlots slots(c.limits);
    std::vector<std::unique_ptr<HeldSocket>> open;
    auto take = [&](const Socket& s) {
      return OpenSlot(slots, open, s.client, s.seat.empty() ? SlotKind::kWatcher : SlotKind::kSeated, true, s.seat);
    };
    for (const Socket& s : c.held) ASSERT_EQ(take(s), SlotTake::kTaken);
    EXPECT_EQ(take(c.last), c.want);
    EXPECT_EQ(GaveWay(open), c.gaveWay);
    EXPECT_EQ(slots.Seated(), c.seated);
  }
}

TEST(SocketSlots, ASocketWhoseSeatIsGoneCountsAsAWatchers) {
  SocketSlots slots({3, 3, 8});
  std::vector<std::unique_ptr<HeldSocket>> open;
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kSeated, true, "s"), SlotTake::kTaken);
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kWatcher), SlotTake::kTaken);
  ASSERT_EQ(OpenSlot(slots, open, "b", SlotKind::kSeated, true, "t"), SlotTake::kTaken);
  // Its owner stood up: open, still counted, no longer a seat's.
  open[0]->slot.Unseat();
  open[0]->slot.Unseat();
  EXPECT_EQ(slots.Seated(), 1u);
  EXPECT_EQ(slots.HeldBy("a"), 2u);
  // It gives way like a watcher's: a's newest first, then it.
  ASSERT_EQ(OpenSlot(slots, open, "c", SlotKind::kSeated, true, "u"), SlotTake::kTaken);
  EXPECT_EQ(GaveWay(open), std::vector<size_t>{1});
  ASSERT_EQ(OpenSlot(slots, open, "c", SlotKind::kSeated, true, "v"), SlotTake::kTaken);
  EXPECT_EQ(GaveWay(open), (std::vector<size_t>{0, 1}));
  // A new socket of the seat stands for it again; an unseated slot that
  // goes takes no standing with it.
  open[0]->slot.Reset();
  open[1]->slot.Reset();
  open[3]->slot.Reset();
  ASSERT_EQ(OpenSlot(slots, open, "a", SlotKind::kSeated, true, "s"), SlotTake::kTaken);
  EXPECT_EQ(slots.Seated(), 3u);
  // A watcher's slot is left as it is.
  ASSERT_EQ(OpenSlot(slots, open, "d", SlotKind::kWatcher), SlotTake::kFull);
  open[2]->slot.Reset();
  ASSERT_EQ(OpenSlot(slots, open, "d", SlotKind::kWatcher), SlotTake::kTaken);
  open.back()->slot.Unseat();
  EXPECT_EQ(slots.Seated(), 2u);
  EXPECT_EQ(slots.HeldBy("d"), 1u);
}

TEST(SocketSlots, TheSocketHoldingASeatThatGoesLeavesItFree) {
  SocketSlots slots({0, 0, 8});
  SocketSlot first, second;
  ASSERT_EQ(slots.Open("a", SlotKind::kSeated, first, "s"), SlotTake::kTaken);
  ASSERT_EQ(slots.Open("a", SlotKind::kSeated, second, "s"), SlotTake::kTaken);
  // The replaced one going leaves the standing with the newest.
  first.Reset();
  EXPECT_EQ(slots.Seated(), 1u);
  second.Reset();
  EXPECT_EQ(slots.Seated(), 0u);
  EXPECT_EQ(slots.Held(), 0u);
  ASSERT_EQ(slots.Open("a", SlotKind::kSeated, first, "s"), SlotTake::kTaken);
  EXPECT_EQ(slots.Seated(), 1u);
}

}  // namespace
}  // namespace cardora::web
