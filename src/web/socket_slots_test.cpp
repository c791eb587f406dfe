// The ledger of handed-over sockets: bounds per client group and in total,
// and the watchers that give way to a seated player.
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
};

SlotTake OpenSlot(SocketSlots& slots, std::vector<std::unique_ptr<HeldSocket>>& open, const std::string& client, SlotKind kind,
             bool withCloser = true) {
  auto s = std::make_unique<HeldSocket>();
  s->client = client;
  const SlotTake took = slots.Open(client, kind, s->slot);
  if (took != SlotTake::kTaken) return took;
  if (withCloser) s->slot.SetCloser([asked = s->asked] { *asked = true; });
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
      {"a watcher at the total", {3, 2, 8}, {{"a", 2, 0}, {"b", 1, 0}}, "c", SlotKind::kWatcher, SlotTake::kFull, {}},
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
  open[0]->slot.SetCloser([asked = open[0]->asked] { *asked = true; });
  EXPECT_TRUE(*open[0]->asked);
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

}  // namespace
}  // namespace cardora::web
