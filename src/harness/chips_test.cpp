/*
 * Exercises chip requests, automatic top-ups and table retirement through a Session held by a Rig,
 * whose clock moves only when a test moves it. A request made during a hand is queued, the hand is
 * played out and settled, and the next Step applies the request, so the tests follow that order.
 * Ledger plays the paying owner for manual requests, while AutoRig installs a callback that names
 * a target stack. Results are checked in stacks, in the owner's money and in log lines. The last
 * test sends random requests and compares the chips at the table with the sum charged.
 */
#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::ExpectGoldenView;
using harnesstest::Rig;

// The owner's side of Get Chips: a balance and a ledger of references made
// from the request id; a reference seen before answers the sentinel, wrapped
// as an owner would.
struct Ledger {
  int64_t balance = 100000;
  std::set<std::string> refs;
  // Counts calls, including those that are refused, not successful payments.
  int charges = 0;

  // The returned function keeps a pointer to this Ledger, which must therefore outlive any call of
  // it.
  ChargeFunc For(std::string requestID) {
    return [this, requestID](int64_t amount) -> base::Result<void> {
      ++charges;
      // The prefix is the same for every caller, so one Ledger tells requests apart by id alone.
      std::string ref = "t1/alice/manual/" + requestID;
      if (refs.contains(ref)) return base::Fail(base::Wrap(kChipRequestAlreadyProcessed, "tables: charge"));
      // Tested before the reference is stored, so a charge refused for lack of balance does not
      // use up its id.
      if (amount > balance) return base::Fail("insufficient balance");
      refs.insert(ref);
      balance -= amount;
      return {};
    };
  }
};

int CountLines(Session& s, std::string_view part) {
  auto lines = s.LogLines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Plays the hand out: Alice bets when she can and calls otherwise; everybody
// else checks when they can and folds otherwise.
void AliceWins(Rig& r, int64_t alice) {
  // The bound keeps a hand that never completes from looping forever. A failed ASSERT here leaves
  // only this helper; the calling test goes on.
  for (int i = 0; i < 100 && r.s->Table().Hand() && !r.s->Table().Hand()->Complete(); ++i) {
    int64_t asked = r.Asked();
    ASSERT_GE(asked, 0);
    auto d = r.s->Table().Hand()->Next();
    ASSERT_TRUE(d && d->Bet);
    const hand::Legal& l = *d->Bet;
    Command c{.Name = l.CanCheck ? "check" : "fold"};
    if (asked == alice) {
      // A minimum bet is enough, because the others fold as soon as they cannot check, which
      // leaves the pot to Alice.
      c = l.CanBet ? Command{.Name = "bet", .To = l.BetMin} : Command{.Name = l.CanCheck ? "check" : "call"};
    }
    auto res = r.s->Act(asked, c);
    ASSERT_TRUE(res.has_value()) << res.error();
  }
  // After these two steps the hand is off the table, but a queued request is still waiting; the
  // caller's next Step applies it.
  ASSERT_TRUE(r.Step());  // hold
  ASSERT_TRUE(r.Step());  // settle
}

TEST(GetChips, OneRequestChargedOnce) {
  Rig r(BaseConfig());
  ASSERT_EQ(*r.s->SeatHuman("Alice", 1000), 0);
  ASSERT_EQ(*r.s->SeatHuman("Bob", 1000), 1);
  // Somebody being asked to act shows that a hand is running, so the requests below are queued and
  // not applied at once.
  ASSERT_GE(r.Asked(), 0);
  Ledger ledger;
  // Queued during the hand; the repeat changes nothing, and the same id
  // with another amount is refused as another request under a used key.
  auto first = r.s->QueueTopUp(0, "Alice", "req-1", 300, ledger.For("req-1"));
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  auto again = r.s->QueueTopUp(0, "Alice", "req-1", 300, ledger.For("req-1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(*again);
  auto changed = r.s->QueueTopUp(0, "Alice", "req-1", 500, ledger.For("req-1"));
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(), "chip request details changed");
  EXPECT_EQ(r.s->View(0).TopUp->Pending, 300);
  EXPECT_EQ(r.s->View(1).TopUp->Pending, 0);
  auto other = r.s->QueueTopUp(0, "Alice", "req-2", 100, ledger.For("req-2"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message(), "a chip request is already pending");
  EXPECT_EQ(CountLines(*r.s, "Alice requests additional chips after this hand"), 1);
  AliceWins(r, 0);
  // Read after settlement, so the pot Alice won is not mixed up with the 300 chips added by the
  // next step.
  int64_t afterHand = r.Seat(0).Stack;
  EXPECT_TRUE(r.Step());  // the queued request is applied
  EXPECT_EQ(r.Seat(0).Stack, afterHand + 300);
  EXPECT_EQ(ledger.balance, 100000 - 300);
  EXPECT_EQ(r.s->View(0).TopUp->Pending, 0);
  // The same request sent twice more after it was applied: the owner's
  // charge recognises it and nothing is added, without a line.
  int lines = CountLines(*r.s, "adds");
  // No hand is at the table now, so these repeats pass the queue check and reach the charge
  // itself; hence the false result.
  for (int i = 0; i < 2; ++i) {
    auto late = r.s->QueueTopUp(0, "Alice", "req-1", 300, ledger.For("req-1"));
    ASSERT_TRUE(late.has_value()) << late.error();
    EXPECT_FALSE(*late);
  }
  EXPECT_EQ(r.Seat(0).Stack, afterHand + 300);
  EXPECT_EQ(ledger.balance, 100000 - 300);
  // One call when the queued request was applied and two for the late repeats. The repeat made
  // while it was queued never reached the charge.
  EXPECT_EQ(ledger.charges, 3);
  EXPECT_EQ(CountLines(*r.s, "adds"), lines);
}

TEST(GetChips, Limits) {
  struct Case {
    int64_t stack, amount;
    bool ok;
  };
  // Minimum 100, maximum 2000.
  std::vector<Case> cases = {
      {1000, 1000, true}, {1000, 1001, false}, {90, 5, false}, {90, 10, true},
      {2000, 1, false},   {1000, 0, false},    {1000, -5, false},
  };
  // A stack of 1000 has room for exactly 1000, so 1001 fails. A stack of 90 is 10 short of the
  // minimum, so 5 fails and 10 passes. At 2000 there is no room even for 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("stack {} amount {}", c.stack, c.amount));
    Rig r(BaseConfig());
    // Seats Alice with exactly the stack of the case, even 90, which lies below the minimum. She
    // is alone, so no hand makes the request wait.
    ASSERT_TRUE(r.s->RestoreSeat(0, "Alice", c.stack).has_value());
    Ledger ledger;
    auto res = r.s->QueueTopUp(0, "Alice", "r", c.amount, ledger.For("r"));
    if (c.ok) {
      ASSERT_TRUE(res.has_value()) << res.error();
      EXPECT_FALSE(*res);  // applied at once between hands
      EXPECT_EQ(r.Seat(0).Stack, c.stack + c.amount);
    } else {
      ASSERT_FALSE(res.has_value());
      EXPECT_EQ(res.error().message(), "choose an amount within the table buy-in limits");
      EXPECT_EQ(r.Seat(0).Stack, c.stack);
      // The limits are tested before the charge, so a refused amount takes no money.
      EXPECT_EQ(ledger.charges, 0);
    }
  }
}

TEST(GetChips, RefusalsInOrder) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  Ledger ledger;
  struct Case {
    std::string name;
    int64_t seat;
    std::string account;
    ChargeFunc charge;
    std::string want;
  };
  std::vector<Case> cases = {
      {"no seat", 9, "Alice", ledger.For("a"), "you are not seated at this cash table"},
      {"empty seat", 3, "Alice", ledger.For("a"), "you are not seated at this cash table"},
      {"someone else", 0, "Mallory", ledger.For("a"), "you are not seated at this cash table"},
      {"no charge", 0, "Alice", nullptr, "choose an amount within the table buy-in limits"},
  };
  // The amount of 100 is valid for a stack of 1000, so in the last case only the missing charge
  // function can cause the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = r.s->QueueTopUp(c.seat, c.account, "a", 100, c.charge);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), c.want);
  }
  // The same seat, account and amount would otherwise be accepted, so the error can come only from
  // the requested exit.
  ASSERT_TRUE(r.s->RequestClientExit(0).has_value());
  auto exiting = r.s->QueueTopUp(0, "Alice", "a", 100, ledger.For("a"));
  ASSERT_FALSE(exiting.has_value());
  EXPECT_EQ(exiting.error().message(), "the table is stopping; chips cannot be added");
  // A short balance: the charge's own error, nothing added.
  Rig poor(BaseConfig());
  ASSERT_TRUE(poor.s->SeatHuman("Alice", 1000).has_value());
  // The balance of 50 does not cover 100. The charge fails before TopUpTo is reached, so the stack
  // stays at 1000 and the session does not fail.
  Ledger empty{.balance = 50};
  auto shortBalance = poor.s->QueueTopUp(0, "Alice", "a", 100, empty.For("a"));
  ASSERT_FALSE(shortBalance.has_value());
  EXPECT_EQ(shortBalance.error().message(), "insufficient balance");
  EXPECT_EQ(poor.Seat(0).Stack, 1000);
}

TEST(GetChips, QueuedRequestCappedAfterTheStackGrew) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 2;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1500).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  ASSERT_GE(r.Asked(), 0);
  Ledger ledger;
  // Accepted because 500 fits under the maximum of 2000 on a stack that began the hand at 1500.
  ASSERT_TRUE(*r.s->QueueTopUp(0, "Alice", "r", 500, ledger.For("r")));
  auto v = r.s->View(0);
  ASSERT_TRUE(v.TopUp.has_value());
  v.TopUp->Stack = 0;  // the live stack depends on the blinds posted
  EXPECT_EQ(v.TopUp->Pending, 500);
  AliceWins(r, 0);
  int64_t grown = r.Seat(0).Stack;
  // Without a gain the cap would not be exercised. If Alice holds 1510 after the hand, only 490 of
  // the 500 asked are added and charged.
  ASSERT_GT(grown, 1500);
  EXPECT_TRUE(r.Step());
  EXPECT_EQ(r.Seat(0).Stack, 2000);
  EXPECT_EQ(ledger.balance, 100000 - (2000 - grown));
  EXPECT_EQ(CountLines(*r.s, fmt::format("Alice adds {} chips (stack 2000)", 2000 - grown)), 1);
}

TEST(GetChips, FailedApplyWritesALine) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 2;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 1000).has_value());
  ASSERT_GE(r.Asked(), 0);
  Ledger ledger;
  ASSERT_TRUE(*r.s->QueueTopUp(1, "Bob", "r", 300, ledger.For("r")));
  // Draining starts after the request is queued; begun earlier, it would make QueueTopUp refuse
  // with a different text and nothing would reach the apply step.
  r.s->Drain();
  r.FoldHand();
  EXPECT_TRUE(r.Step());
  EXPECT_EQ(CountLines(*r.s, "Bob: additional chips were not added (the table is stopping; chips were not added)"), 1);
  // The draining check in applyManualTopUp comes before the charge, so Bob has paid nothing.
  EXPECT_EQ(ledger.charges, 0);
}

TEST(GetChips, RealMoneyLineUsesMoneyTexts) {
  Config cfg = BaseConfig();
  cfg.Table.CurrencyID = "USDC";
  // Accepts every settlement; Alice is alone, so no hand is played in this test.
  cfg.CashSettlement = [](const history::Record&, std::span<const hand::Event>) -> base::Result<void> { return {}; };
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  Ledger ledger;
  ASSERT_FALSE(*r.s->QueueTopUp(0, "Alice", "r", 250, ledger.For("r")));
  // Amounts in this currency are counted in hundredths: 250 is shown as $2.50, and 1000 + 250 as
  // $12.50.
  EXPECT_EQ(r.s->LogLines().back(), "Dealer: Alice adds $2.50 chips (stack $12.50)");
  auto v = r.s->View(0);
  ExpectGoldenView("top_up_real_money", v);
}

// ---- Automatic top-ups ----

struct AutoRig : Rig {
  std::vector<std::string> asked;
  int64_t target = 1000;

  // Replaces the session with one that has the AutoTopUp callback and runs on the Rig's own clock.
  // The callback captures this, so an AutoRig must stay where it was built.
  explicit AutoRig(Config cfg = BaseConfig()) {
    cfg.AutoTopUp = [this](const AutoTopUpRequest& q) -> base::Result<int64_t> {
      asked.push_back(q.Name);
      // With a target of 1000, a stack of 500 is answered with 1000 and a stack of 1000 with 0,
      // which adds nothing.
      return q.Stack < target ? target : 0;
    };
    auto made = New(std::move(cfg), clock);
    s = std::move(*made);
  }
};

TEST(AutoTopUp, WhoIsAsked) {
  // Alice alone at the table, so no hand starts between the passes.
  struct Case {
    std::string name;
    std::function<void(Session&)> setup;
    bool asked;
  };
  std::vector<Case> cases = {
      {"connected", [](Session&) {}, true},
      {"never connected", [](Session& s) { s.SetConnected(0, false); }, false},
      {"disconnected", [](Session& s) { s.SetConnected(0, true); s.SetConnected(0, false); s.SetConnected(0, false); },
       false},
      {"sit out at the big blind", [](Session& s) { ASSERT_TRUE(s.SetSitOutNextBigBlind(0, true)); }, false},
      {"sit out everywhere at the big blind", [](Session& s) { ASSERT_TRUE(s.SetAllSitOutMode(0, false, true)); },
       false},
      {"sitting out", [](Session& s) { ASSERT_TRUE(s.SitOut(0)); }, false},
      {"draining", [](Session& s) { s.Drain(); }, false},
  };
  // Each case makes a single pass. An excluded seat must not even be asked, because asking the
  // owner is what takes the money; an unchanged stack alone would not prove that.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AutoRig r;
    ASSERT_TRUE(r.s->RestoreSeat(0, "Alice", 500).has_value());
    // The case's name steers the setup here, so renaming "never connected" changes what it tests.
    if (c.name != "never connected") r.s->SetConnected(0, true);
    c.setup(*r.s);
    r.Step();
    EXPECT_EQ(r.asked.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(r.Seat(0).Stack, c.asked ? 1000 : 500);
  }
}

TEST(AutoTopUp, OncePerSecond) {
  AutoRig r;
  ASSERT_TRUE(r.s->RestoreSeat(0, "Alice", 500).has_value());
  r.s->SetConnected(0, true);
  EXPECT_TRUE(r.Step());
  EXPECT_EQ(r.Seat(0).Stack, 1000);
  EXPECT_EQ(r.s->LogLines().back(), "Dealer: Alice adds 500 chips (stack 1000)");
  // Alice already holds 1000, so a higher target is needed for a second top-up to show.
  r.target = 1500;
  // The first pass set the next one to exactly one second later: 999ms is too early, and the 1ms
  // after it reaches the limit, which counts as due.
  EXPECT_FALSE(r.Step(999ms));
  EXPECT_EQ(r.asked.size(), 1u);
  EXPECT_TRUE(r.Step(1ms));
  EXPECT_EQ(r.asked.size(), 2u);
  EXPECT_EQ(r.Seat(0).Stack, 1500);
  // A target of 0 leaves the seat alone, and so does an error.
  r.target = 0;
  // Alice is asked a third time, but the answer 0 changes nothing, so the step reports no work.
  EXPECT_FALSE(r.Step(1s));
  EXPECT_EQ(r.asked.size(), 3u);
}

TEST(AutoTopUp, RefusedTargetFailsTheSession) {
  AutoRig r;
  r.target = 5000;  // above the table's maximum
  ASSERT_TRUE(r.s->RestoreSeat(0, "Alice", 500).has_value());
  r.s->SetConnected(0, true);
  // The step still reports work, since autoTopUps returns true after it has failed the session.
  // The refused target leaves the stack at 500.
  EXPECT_TRUE(r.Step());
  ASSERT_TRUE(r.s->Err().has_value());
  EXPECT_TRUE(r.s->Err()->message().starts_with("funded top-up could not be applied: table: ")) << *r.s->Err();
  EXPECT_EQ(r.Seat(0).Stack, 500);
}

// Alice and Bob shove until one of them has no chips left; the busted seat.
int64_t ShoveUntilBust(AutoRig& r) {
  // With equal stacks, one all-in hand with a winner is enough; a split pot leaves both with chips
  // and needs another hand. Returns -1 if no seat is busted after 20 hands.
  for (int hand = 0; hand < 20; ++hand) {
    for (int i = 0; i < 200 && r.s->Table().Hand() && !r.s->Table().Hand()->Complete(); ++i) {
      int64_t asked = r.Asked();
      // Nobody is left to act, for example with both players all in; the loop below then steps the
      // hand to its end.
      if (asked < 0) break;
      auto d = r.s->Table().Hand()->Next();
      Command c{.Name = "check"};
      // The most aggressive legal action is taken first: raise, then bet, then call, and check
      // only when none of them is possible.
      if (d->Bet->CanRaise) {
        c = {.Name = "raise", .To = d->Bet->RaiseMax};
      } else if (d->Bet->CanBet) {
        c = {.Name = "bet", .To = d->Bet->BetMax};
      } else if (d->Bet->CanCall) {
        c = {.Name = "call"};
      }
      EXPECT_TRUE(r.s->Act(asked, c).has_value());
    }
    for (int step = 0; r.s->Table().Hand(); ++step) {
      if (step == 1000) {
        ADD_FAILURE() << "hand " << hand << " still on the table after 1000 steps";
        return -1;
      }
      // A step that finds nothing to do is waiting for time to pass, so the clock is moved on;
      // 1000 steps without an end fail the test instead of hanging.
      if (!r.Step()) r.clock->Advance(1s);
    }
    for (int64_t seat : {0, 1}) {
      if (r.Seat(seat).Stack == 0) return seat;
    }
    // Asked also lets the next hand start; a negative answer means that no further hand is being
    // played.
    if (r.Asked() < 0) return -1;
  }
  return -1;
}

TEST(AutoTopUp, BustedPlayerIsToppedUpAndReturnsUnlessSittingOutAtTheBigBlind) {
  for (bool sitOutAtBigBlind : {false, true}) {
    SCOPED_TRACE(sitOutAtBigBlind);
    Config cfg = BaseConfig();
    cfg.Table.Layout = 2;
    AutoRig r(std::move(cfg));
    r.target = 0;  // nobody is topped up while they shove
    ASSERT_TRUE(r.s->SeatHuman("Alice", 100).has_value());
    ASSERT_TRUE(r.s->SeatHuman("Bob", 100).has_value());
    r.s->SetConnected(0, true);
    r.s->SetConnected(1, true);
    ASSERT_GE(r.Asked(), 0);
    // The shoving stops right after the settling step, before the next
    // step's top-up pass.
    int64_t busted = ShoveUntilBust(r);
    ASSERT_GE(busted, 0);
    std::string name = r.Seat(busted).AccountID;
    if (sitOutAtBigBlind) {
      // This flag makes autoTopUps skip the seat even though a busted player could otherwise be
      // topped up and returned.
      ASSERT_TRUE(r.s->SetSitOutNextBigBlind(busted, true).has_value());
    }
    r.target = 1000;
    // Drops the names recorded while the target was 0, so the count below covers only the pass
    // that follows.
    r.asked.clear();
    // A full second is needed, because the passes made during the shoving may have set the next
    // one up to a second ahead.
    r.Step(1s);
    if (sitOutAtBigBlind) {
      EXPECT_EQ(r.Seat(busted).Stack, 0);
      EXPECT_EQ(std::count(r.asked.begin(), r.asked.end(), name), 0);
    } else {
      EXPECT_EQ(r.Seat(busted).Stack, 1000);
      // Chips alone would leave the player sitting out; the pass also has to return the seat to
      // play.
      EXPECT_NE(r.Seat(busted).State, table::SeatState::kSittingOut);
      EXPECT_EQ(CountLines(*r.s, fmt::format("{} adds 1000 chips (stack 1000)", name)), 1);
    }
  }
}

// ---- Cash retirement ----

TEST(CashRetirement, TwiceWritesOneNoticeAndEmptiesTheWaitlist) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 2;
  cfg.Table.SeatOfferSeconds = 30;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 1000).has_value());
  auto carol = r.s->JoinWaitlist("Carol");  // offered seat 1 at once
  ASSERT_TRUE(carol.has_value());
  ASSERT_TRUE(carol->Offer.has_value());
  // Carol holds an offer and no longer a place in line, so Dave is first. Retirement must
  // therefore clear both the offers and the waitlist.
  ASSERT_EQ(r.s->JoinWaitlist("Dave")->Position, 1);
  r.s->SetCashRetired(true);
  r.s->SetCashRetired(true);
  EXPECT_EQ(CountLines(*r.s, "This table is closing to new seats. Seated players may continue playing; the table "
                            "closes when empty."),
            1);
  EXPECT_TRUE(r.s->Table().Waitlist().empty());
  EXPECT_TRUE(r.s->Table().Offers().empty());
  // Withdrawing Carol's offer also releases the seat that was held for her.
  EXPECT_TRUE(r.Seat(1).Free());
  EXPECT_FALSE(r.s->WaitlistState("Carol").Waiting);
  EXPECT_TRUE(r.s->View(-1).CashRetiring);
  for (auto res : {r.s->SeatHuman("Erin", 1000), r.s->TakeOfferedSeat("Carol", 1000)}) {
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(), "this table is closing to new seats");
  }
  EXPECT_EQ(r.s->JoinWaitlist("Erin").error().message(), "this table is closing to new seats");
  EXPECT_EQ(r.s->ReserveSeat("Erin").error().message(), "this table is closing to new seats");
  // The second call finds the state already set and returns, so reopening too writes a single
  // notice.
  r.s->SetCashRetired(false);
  r.s->SetCashRetired(false);
  EXPECT_EQ(CountLines(*r.s, "This table is open to new seats again."), 1);
  EXPECT_TRUE(r.s->SeatHuman("Erin", 1000).has_value());
}

}  // namespace
}  // namespace cardora::harness

namespace cardora::harness {
namespace {

// Random Get Chips traffic from three players across hands, with repeated
// and reused request ids: the chips at the table grow by exactly what the
// owner charged, and no request id is charged twice.
TEST(GetChipsProperty, TableChipsGrowByExactlyTheCharges) {
  // The fixed seed makes every run send the same requests, so a failure can be repeated.
  std::mt19937_64 rng(20261214);
  Config cfg = BaseConfig();
  cfg.Table.Layout = 4;
  cfg.NextHandDelay = 1h;  // no hand starts until the round moves the clock
  Rig r(std::move(cfg));
  const std::vector<std::string> names = {"Alice", "Bob", "Carol"};
  for (const auto& n : names) ASSERT_TRUE(r.s->SeatHuman(n, 500).has_value());
  int64_t charged = 0;
  std::set<std::string> refs;
  auto charge = [&](std::string ref) -> ChargeFunc {
    // There is no balance here, so a reference seen before is the only reason for a refusal.
    return [&, ref](int64_t amount) -> base::Result<void> {
      if (refs.contains(ref)) return base::Fail(base::Wrap(kChipRequestAlreadyProcessed, "tables"));
      refs.insert(ref);
      charged += amount;
      return {};
    };
  };
  // Chips bet into a running hand are not counted, so the sum is meaningful only between hands.
  // The fourth seat stays empty.
  auto tableChips = [&] {
    int64_t sum = 0;
    for (int64_t i = 0; i < 3; ++i) sum += r.Seat(i).Stack;
    return sum;
  };
  const int64_t start = tableChips();
  for (int round = 0; round < 60; ++round) {
    // Requests between hands and during the next one.
    for (int k = 0; k < 4; ++k) {
      int64_t seat = static_cast<int64_t>(rng() % 3);
      // Each player has 12 possible ids and 240 requests are sent, so at most 36 can be charged
      // and repeats are certain.
      std::string id = fmt::format("r{}", rng() % 12);
      // Ranges from -50 to 649, so some amounts are refused by the limits and must leave the
      // stacks alone.
      int64_t amount = static_cast<int64_t>(rng() % 700) - 50;
      // The name is part of the reference, so the same id from two players makes two separate
      // charges.
      std::string ref = names[static_cast<size_t>(seat)] + "/" + id;
      (void)r.s->QueueTopUp(seat, names[static_cast<size_t>(seat)], id, amount, charge(ref));
      // The first two requests of a round find no hand and are settled at once; the last two are
      // made during the hand and exercise the queue.
      if (k == 1) {
        r.clock->Advance(1h);
        ASSERT_GE(r.Asked(), 0);  // a hand starts; later requests queue
      }
    }
    r.FoldHand();
    r.Step();  // queued requests are applied
    ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
    ASSERT_EQ(r.s->Table().Hand(), nullptr);
    EXPECT_EQ(tableChips(), start + charged) << "round " << round;
  }
  // The equality above would also hold if every request were refused; this shows that chips were
  // really added.
  EXPECT_GT(charged, 0);
}

}  // namespace
}  // namespace cardora::harness
