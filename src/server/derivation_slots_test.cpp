// The derivation slots: the bound per client group (waiting and running
// together) refuses at once, the slots bound the derivations running, and a
// freed slot goes to the next client group in turn, one slot each, so a
// group that came later waits behind one derivation of each other group,
// not behind all of one group's. Waiting callers are real threads; the test
// waits for the state it needs (a caller counted as waiting), never for a
// timer.
#include "server/derivation_slots.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_waits.h"

namespace cardora::server {
namespace {

// Until `slots` counts `n` waiting callers (each is a thread blocked in
// Enter): false after a generous deadline, which only a broken Enter meets.
bool WaitingReaches(const DerivationSlots& slots, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (slots.Stats().waiting != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A caller on a thread of its own: enters for `client`, notes that it got
// a slot, and holds it until let go.
class Caller {
 public:
  Caller(DerivationSlots& slots, std::string client, std::vector<std::string>* order = nullptr,
         std::mutex* orderMu = nullptr)
      : thread_([this, &slots, client, order, orderMu] {
          auto held = slots.Enter(client);
          admitted_ = held.has_value();
          if (order != nullptr) {
            std::lock_guard lock(*orderMu);
            order->push_back(client);
          }
          entered_ = true;
          while (!release_) std::this_thread::yield();
        }) {}
  ~Caller() { Finish(); }
  bool entered() const { return entered_; }
  void Let() { release_ = true; }
  void Finish() {
    Let();
    if (thread_.joinable()) thread_.join();
  }
  bool admitted() const { return admitted_; }

 private:
  std::atomic<bool> entered_{false}, release_{false};
  bool admitted_ = false;
  std::thread thread_;
};

// Lets every caller go when it leaves scope: declared after the callers and
// before the slots the test holds itself, so on every way out those go
// first, then every caller is let go, then the callers are joined (in any
// order: a waiting caller's turn may come after a later one's).
struct LetAll {
  std::vector<std::unique_ptr<Caller>>& callers;
  ~LetAll() {
    for (auto& caller : callers) caller->Let();
  }
};

TEST(DerivationSlots, AClientPastItsBoundIsRefusedAtOnceWhateverItsCallersWaitFor) {
  struct Case {
    const char* name;
    size_t slots, perClient;
    size_t held;  // of the client's callers, those running (the rest wait)
  };
  const Case cases[] = {
      {"all running", 8, 4, 4},
      {"running and waiting", 2, 4, 2},
      {"all waiting behind another client's", 1, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DerivationSlots slots(c.slots, c.perClient);
    // Declared so that on every way out the other client's slots go
    // first, then every caller is let go, then the callers are joined.
    std::vector<std::unique_ptr<Caller>> callers;
    const LetAll letAll{callers};
    // Another client holds what slots the case leaves the first one.
    std::vector<std::optional<DerivationSlots::Held>> others;
    for (size_t i = c.held; i < std::min(c.slots, c.perClient); ++i) others.push_back(slots.Enter("198.51.100.9"));
    for (size_t i = 0; i < c.perClient; ++i) {
      callers.push_back(std::make_unique<Caller>(slots, "203.0.113.7"));
      if (i < c.held) {
        ASSERT_TRUE(base::testing::Eventually([&] { return callers.back()->entered(); }, "a caller's slot"));
      }
    }
    ASSERT_TRUE(WaitingReaches(slots, c.perClient - c.held));
    EXPECT_EQ(slots.Stats().running, c.held + others.size());
    // One more of the client's: refused without waiting, and counted.
    EXPECT_FALSE(slots.Enter("203.0.113.7").has_value());
    EXPECT_EQ(slots.Stats().refused, 1u);
    EXPECT_EQ(slots.Stats().clients, others.empty() ? 1u : 2u);
    // Let go of everything; the waiting callers' turns come in their own
    // order, so none is joined before all are let go.
    others.clear();
    for (auto& caller : callers) caller->Let();
    for (auto& caller : callers) caller->Finish();
    for (auto& caller : callers) EXPECT_TRUE(caller->admitted());
    // Nothing is left counted: the client's bound is whole again.
    EXPECT_EQ(slots.Stats().running, 0u);
    EXPECT_EQ(slots.Stats().waiting, 0u);
    EXPECT_EQ(slots.Stats().clients, 0u);
    std::vector<DerivationSlots::Held> again;
    for (size_t i = 0; i < std::min(c.slots, c.perClient); ++i) {
      auto held = slots.Enter("203.0.113.7");
      ASSERT_TRUE(held.has_value());
      again.push_back(std::move(*held));
    }
  }
}

TEST(DerivationSlots, NoMoreRunThanThereAreSlotsAndAFreedSlotGoesToTheFirstWaiting) {
  DerivationSlots slots(2, 4);
  std::vector<std::string> order;
  std::mutex orderMu;
  std::vector<std::unique_ptr<Caller>> waiting;
  const LetAll letAll{waiting};
  auto a = slots.Enter("192.0.2.1");
  auto b = slots.Enter("192.0.2.2");
  ASSERT_TRUE(a && b);
  // Three clients wait, in this order.
  for (const char* client : {"192.0.2.3", "192.0.2.4", "192.0.2.5"}) {
    waiting.push_back(std::make_unique<Caller>(slots, client, &order, &orderMu));
    ASSERT_TRUE(WaitingReaches(slots, waiting.size()));
  }
  EXPECT_EQ(slots.Stats().running, 2u);
  // One slot freed: the first waiting runs, the other two still wait.
  a.reset();
  ASSERT_TRUE(base::testing::Eventually([&] { return waiting[0]->entered(); }, "the first waiting caller's slot"));
  ASSERT_TRUE(WaitingReaches(slots, 2));
  EXPECT_EQ(slots.Stats().running, 2u);
  b.reset();
  ASSERT_TRUE(base::testing::Eventually([&] { return waiting[1]->entered(); }, "the second waiting caller's slot"));
  waiting[0]->Finish();
  waiting[1]->Finish();
  waiting[2]->Finish();
  EXPECT_EQ(order, (std::vector<std::string>{"192.0.2.3", "192.0.2.4", "192.0.2.5"}));
  EXPECT_EQ(slots.Stats().running, 0u);
}

TEST(DerivationSlots, FreedSlotsGoToTheClientGroupsInTurnNotToTheFirstCrowd) {
  struct Case {
    const char* name;
    std::vector<std::string> asked;  // the waiting callers' groups, in the order they asked
    std::vector<std::string> served;
  };
  const Case cases[] = {
      {"a crowd, then two newcomers", {"A", "A", "A", "B", "C"}, {"A", "B", "C", "A", "A"}},
      {"two crowds interleaved", {"A", "A", "B", "B", "A"}, {"A", "B", "A", "B", "A"}},
      {"a newcomer behind two crowds", {"A", "A", "A", "B", "B", "C"}, {"A", "B", "C", "A", "B", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One slot, held by one of A's while the others ask: every caller
    // waits, and each freed slot shows whose turn it was.
    DerivationSlots slots(1, 4);
    std::vector<std::string> order;
    std::mutex orderMu;
    std::vector<std::unique_ptr<Caller>> waiting;
    const LetAll letAll{waiting};
    auto first = slots.Enter("A");
    ASSERT_TRUE(first.has_value());
    for (const std::string& group : c.asked) {
      waiting.push_back(std::make_unique<Caller>(slots, group, &order, &orderMu));
      ASSERT_TRUE(WaitingReaches(slots, waiting.size()));
    }
    // Each caller gives its slot back as soon as it has it, so the slots
    // go round once the first is freed.
    for (auto& caller : waiting) caller->Let();
    first.reset();
    for (auto& caller : waiting) caller->Finish();
    EXPECT_EQ(order, c.served);
    EXPECT_EQ(slots.Stats().running, 0u);
    EXPECT_EQ(slots.Stats().clients, 0u);
  }
}

TEST(DerivationSlots, AMovedSlotIsGivenBackOnce) {
  DerivationSlots slots(1, 1);
  {
    auto held = slots.Enter("192.0.2.1");
    ASSERT_TRUE(held.has_value());
    DerivationSlots::Held moved = std::move(*held);
    held.reset();  // the moved-from gives nothing back
    EXPECT_EQ(slots.Stats().running, 1u);
    EXPECT_FALSE(slots.Enter("192.0.2.1").has_value());
  }
  EXPECT_EQ(slots.Stats().running, 0u);
  EXPECT_TRUE(slots.Enter("192.0.2.1").has_value());
}

}  // namespace
}  // namespace cardora::server
