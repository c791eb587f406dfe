#include <gtest/gtest.h>

#include "harness/session.h"
#include "harness/session_test_util.h"

namespace cardora::harness {
namespace {

using namespace std::chrono_literals;
using harnesstest::BaseConfig;
using harnesstest::Rig;

Config AutoConfig(int64_t seed) {
  Config cfg = BaseConfig();
  cfg.AutoBots = true;
  cfg.Seed = seed;
  return cfg;
}

// Steps once a second from the rig's clock until a bot seat appears; the
// seconds waited, or -1.
int64_t SecondsToJoin(Rig& r, int64_t limit, int64_t bots) {
  for (int64_t s = 1; s <= limit; ++s) {
    r.Step(1s);
    if (r.s->BotSeats() > bots) return s;
  }
  return -1;
}

// The seat's cheapest move: check when it may, else fold.
base::Result<void> Pass(Session& s, int64_t seat) {
  const hand::Hand* h = s.Table().Hand();
  const bool check = h && h->Next() && h->Next()->Bet && h->Next()->Bet->CanCheck;
  return s.Act(seat, {.Name = check ? "check" : "fold"});
}

// ---- Automatic bots ----

TEST(AutoBots, FirstJoinAfterTwentyToNinetySecondsThenEveryTenToForty) {
  int64_t firstMin = 1000, firstMax = 0, laterMin = 1000, laterMax = 0;
  for (int64_t seed = 1; seed <= 60; ++seed) {
    Rig r(AutoConfig(seed));
    ASSERT_FALSE(r.Step());  // plans the first attempt
    const int64_t first = SecondsToJoin(r, 200, 0);
    ASSERT_GE(first, 0) << seed;
    const int64_t later = SecondsToJoin(r, 200, 1);  // one bot alone deals no hand
    ASSERT_GE(later, 0) << seed;
    firstMin = std::min(firstMin, first);
    firstMax = std::max(firstMax, first);
    laterMin = std::min(laterMin, later);
    laterMax = std::max(laterMax, later);
  }
  EXPECT_GE(firstMin, 20);
  EXPECT_LE(firstMax, 90);
  EXPECT_LE(firstMin, 35);  // the whole span is used
  EXPECT_GE(firstMax, 75);
  EXPECT_GE(laterMin, 10);
  EXPECT_LE(laterMax, 40);
  EXPECT_LE(laterMin, 15);
  EXPECT_GE(laterMax, 35);
}

TEST(AutoBots, JoinPercentAppliesOnlyAtAnOccupiedTable) {
  int joinedOccupied = 0, joinedEmpty = 0;
  const int runs = 400;
  for (int64_t seed = 1; seed <= runs; ++seed) {
    for (bool occupied : {true, false}) {
      Config cfg = AutoConfig(seed);
      cfg.AutoBotJoinPercent = 25;
      Rig r(std::move(cfg));
      if (occupied) {
        ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
      }
      r.Step();
      r.Step(90s);  // the first attempt is due by now
      if (r.s->BotSeats() > 0) ++(occupied ? joinedOccupied : joinedEmpty);
    }
  }
  EXPECT_EQ(joinedEmpty, runs);
  EXPECT_GT(joinedOccupied, runs * 18 / 100);
  EXPECT_LT(joinedOccupied, runs * 32 / 100);
}

TEST(AutoBots, DormantUntilAPlayerSits) {
  Config cfg = AutoConfig(3);
  cfg.AutoBotDormant = true;
  Rig r(std::move(cfg));
  for (int i = 0; i < 200; ++i) r.Step(1s);
  EXPECT_EQ(r.s->BotSeats(), 0);
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  EXPECT_GE(SecondsToJoin(r, 200, 0), 20);
}

TEST(AutoBots, PermitRefusalStopsJoins) {
  Config cfg = AutoConfig(4);
  bool allowed = false;
  cfg.AutoBotPermit = [&] { return allowed; };
  Rig r(std::move(cfg));
  for (int i = 0; i < 200; ++i) r.Step(1s);
  EXPECT_EQ(r.s->BotSeats(), 0);
  allowed = true;
  EXPECT_GE(SecondsToJoin(r, 200, 0), 20);
}

// With every seat taken and a player waiting, the highest bot makes room,
// and its seat is closed to automatic bots for 60 to 180 seconds.
TEST(AutoBots, WaitingPlayerTakesTheHighestBotSeat) {
  Config cfg = AutoConfig(5);
  cfg.Table.Layout = 4;
  Rig r(std::move(cfg));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  r.Step();
  ASSERT_GE(SecondsToJoin(r, 200, 0), 0);
  // Let the table deal until it fills up with a second bot.
  for (int i = 0; i < 5000 && r.s->BotSeats() < 3; ++i) {
    r.Step(1s);
    if (r.s->Table().Hand()) {
      while (r.s->Table().Hand() && !r.s->Table().Hand()->Complete()) {
        auto d = r.s->Table().Hand()->Next();
        if (d && d->Seat == 0) {
          ASSERT_TRUE(Pass(*r.s, 0).has_value());
        } else {
          r.Step(1s);
        }
      }
    }
  }
  ASSERT_EQ(r.s->BotSeats(), 3);
  // Between hands, with a player waiting.
  for (int i = 0; i < 50 && r.s->Table().Hand(); ++i) {
    auto d = r.s->Table().Hand()->Next();
    if (d && d->Seat == 0) {
      ASSERT_TRUE(Pass(*r.s, 0).has_value());
    } else {
      r.Step(1s);
    }
  }
  ASSERT_EQ(r.s->Table().Hand(), nullptr);
  ASSERT_TRUE(r.s->Table().JoinWaitlist("Bob").has_value());
  int64_t highest = -1;
  for (int64_t seat = 0; seat < 4; ++seat) {
    if (r.s->IsBot(seat)) highest = seat;
  }
  EXPECT_TRUE(r.Step());
  EXPECT_FALSE(r.s->IsBot(highest));
  EXPECT_EQ(r.s->BotSeats(), 2);
  EXPECT_EQ(r.Seat(highest).State, table::SeatState::kReserved);  // offered to Bob
}

// A seat an automatic bot left is closed to automatic bots for 60 to 180
// seconds: a two-seat table, the bot makes room for a waiting player who
// then declines the seat.
TEST(AutoBots, LeftSeatClosedToBotsForOneToThreeMinutes) {
  int64_t shortest = 1000, longest = 0;
  for (int64_t seed = 1; seed <= 40; ++seed) {
    Config cfg = AutoConfig(seed);
    cfg.Table.Layout = 2;
    cfg.NextHandDelay = 24h;  // no hand gets in the way
    Rig r(std::move(cfg));
    ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
    r.Step();
    ASSERT_GE(SecondsToJoin(r, 200, 0), 0);
    ASSERT_TRUE(r.s->Table().JoinWaitlist("Bob").has_value());
    ASSERT_TRUE(r.Step());
    ASSERT_EQ(r.s->BotSeats(), 0);
    ASSERT_TRUE(r.s->Table().DeclineSeat("Bob").has_value());
    ASSERT_EQ(r.Seat(1).State, table::SeatState::kEmpty);
    const int64_t back = SecondsToJoin(r, 400, 0);
    ASSERT_GE(back, 0);
    shortest = std::min(shortest, back);
    longest = std::max(longest, back);
  }
  EXPECT_GE(shortest, 60);
  EXPECT_LE(longest, 180 + 40);
  EXPECT_GE(longest, 150);
}

// One bot alone, no more joins: after 120 s, and every 120 s after that,
// it leaves with chance 1 in 10 (1 in 50 at a two-seat table).
TEST(AutoBots, LonelyBotsLeaveEveryTwoMinutesByChance) {
  for (int64_t layout : {6, 2}) {
    SCOPED_TRACE(layout);
    int atFirstCheck = 0, offCheck = 0;
    const int runs = 300;
    for (int64_t seed = 1; seed <= runs; ++seed) {
      Config cfg = AutoConfig(seed);
      cfg.Table.Layout = layout;
      bool allowed = true;
      cfg.AutoBotPermit = [&] { return allowed; };
      Rig r(std::move(cfg));
      r.Step();
      ASSERT_GE(SecondsToJoin(r, 200, 0), 0);
      allowed = false;
      const base::Time joined = r.clock->Now();
      for (int64_t s = 1; s <= 125 && r.s->BotSeats() > 0; ++s) r.Step(1s);
      if (r.s->BotSeats() == 0) {
        const int64_t after = (r.clock->Now() - joined).count() / 1'000'000'000;
        // The timer starts at the first step after the join.
        (after == 121 ? atFirstCheck : offCheck)++;
      }
    }
    EXPECT_EQ(offCheck, 0);
    if (layout == 6) {
      EXPECT_GT(atFirstCheck, runs / 10 / 2);
      EXPECT_LT(atFirstCheck, runs / 10 * 2);
    } else {
      EXPECT_LT(atFirstCheck, runs / 50 * 3);
    }
  }
}

// ---- .botfill ----

TEST(BotFill, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Config&)> setup;
    std::function<void(Session&)> before;
    const char* who;
    std::string want;
  };
  auto settle = [](const history::Record&, std::span<const hand::Event>) -> base::Result<void> { return {}; };
  const Case cases[] = {
      {"tournament", [](Config& c) { c.Table.Tournament = true; }, nullptr, "Alice",
       ".botfill is available only at play-money cash tables"},
      {"real money", [&](Config& c) { c.Table.CurrencyID = "USDC"; c.CashSettlement = settle; }, nullptr, "Alice",
       ".botfill is available only at play-money cash tables"},
      {"draining", nullptr, [](Session& s) { s.Drain(); }, "Alice", "the table is stopping"},
      {"not seated", nullptr, nullptr, "Mallory", "take a seat before using .botfill"},
      {"another owner", nullptr, [](Session& s) { ASSERT_TRUE(s.FillPlayMoneyBots("Bob").has_value()); }, "Alice",
       "bots are already assigned to another player at this table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    if (c.setup) c.setup(cfg);
    Rig r(std::move(cfg));
    ASSERT_NE(r.s, nullptr);
    if (!r.s->Table().Tournament()) {
      ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
      ASSERT_TRUE(r.s->SeatHuman("Bob", 500).has_value());
    }
    if (c.before) c.before(*r.s);
    auto got = r.s->FillPlayMoneyBots(c.who);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(BotFill, AutomaticBotTableSucceedsWithoutChange) {
  Rig r(AutoConfig(1));
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  ASSERT_TRUE(r.s->FillPlayMoneyBots("Alice").has_value());
  EXPECT_EQ(r.s->BotSeats(), 0);
}

TEST(BotFill, FillsEmptySeatsAndRetiresAfterTheOwnerLeavesMidHand) {
  Rig r(BaseConfig());
  ASSERT_TRUE(r.s->SeatHuman("Alice", 500).has_value());
  ASSERT_TRUE(r.s->SeatHuman("Bob", 500).has_value());
  ASSERT_TRUE(r.s->FillPlayMoneyBots("Alice").has_value());
  EXPECT_EQ(r.s->BotSeats(), 4);
  for (int64_t seat = 2; seat < 6; ++seat) EXPECT_TRUE(r.s->IsBot(seat));
  // A hand runs; Alice leaves in it.
  ASSERT_GE(r.Asked(), 0);
  ASSERT_TRUE(r.s->Leave(0).has_value());
  ASSERT_NE(r.s->Table().Hand(), nullptr);
  auto refused = r.s->FillPlayMoneyBots("Bob");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "bots are already assigned to another player at this table");
  EXPECT_EQ(r.s->BotSeats(), 4);  // still playing the hand
  // Bob folds his way through; the bots go once the hand is over.
  for (int i = 0; i < 400 && r.s->BotSeats() > 0; ++i) {
    const hand::Hand* h = r.s->Table().Hand();
    if (h && !h->Complete() && h->Next() && h->Next()->Seat == 1) {
      ASSERT_TRUE(Pass(*r.s, 1).has_value());
    } else {
      r.Step(1s);
    }
  }
  EXPECT_EQ(r.s->BotSeats(), 0);
  for (int64_t seat = 2; seat < 6; ++seat) EXPECT_EQ(r.Seat(seat).State, table::SeatState::kEmpty);
  ASSERT_EQ(r.s->Table().Hand(), nullptr);
  ASSERT_TRUE(r.s->FillPlayMoneyBots("Bob").has_value());
  EXPECT_EQ(r.s->BotSeats(), 5);  // Alice's seat too
  // Hands have been dealt: new bots wait for the big blind.
  EXPECT_EQ(r.Seat(2).State, table::SeatState::kWaitingForBlind);
}

TEST(BotFill, PlayersWaitingWhenTheFillFallsDue) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 4;
  Rig r(std::move(cfg));
  for (const char* name : {"Alice", "Bob", "Carol", "Erin"}) ASSERT_TRUE(r.s->SeatHuman(name, 500).has_value());
  ASSERT_GE(r.Asked(), 0);  // a hand runs: the fill waits
  ASSERT_TRUE(r.s->FillPlayMoneyBots("Alice").has_value());
  ASSERT_TRUE(r.s->Table().JoinWaitlist("Dave").has_value());
  for (int i = 0; i < 400 && r.s->Table().Hand(); ++i) {
    const hand::Hand* h = r.s->Table().Hand();
    auto d = h->Complete() ? std::nullopt : h->Next();
    if (d) {
      ASSERT_TRUE(Pass(*r.s, d->Seat).has_value());
    } else {
      r.Step(1s);
    }
  }
  ASSERT_EQ(r.s->Table().Hand(), nullptr);
  r.Step();  // the fill falls due with Dave waiting: nothing seated
  EXPECT_EQ(r.s->BotSeats(), 0);
  // Dave gives up and Carol leaves: the empty seat gets no bot, the fill is
  // not retried.
  ASSERT_TRUE(r.s->Table().LeaveWaitlist("Dave").has_value());
  ASSERT_TRUE(r.s->Leave(2).has_value());
  EXPECT_EQ(r.Seat(2).State, table::SeatState::kEmpty);
  for (int i = 0; i < 5; ++i) r.Step(1s);
  EXPECT_EQ(r.s->BotSeats(), 0);
}

// ---- Top-ups, rebuys ----

TEST(BotUpkeep, TopUpBelowTheThresholdOnly) {
  Config cfg = BaseConfig();
  cfg.Bots = 2;
  cfg.BotStack = 200;
  cfg.BotAutoTopUp = true;
  Rig r(std::move(cfg));
  // Replace the bots' stacks behind the session's back.
  table::Table& t = r.s->Table();
  const std::string n4 = r.Seat(4).AccountID, n5 = r.Seat(5).AccountID;
  ASSERT_TRUE(t.Leave(4).has_value());
  ASSERT_TRUE(t.Leave(5).has_value());
  ASSERT_TRUE(t.SeatPlayer(4, n4, 190).has_value());
  ASSERT_TRUE(t.SeatPlayer(5, n5, 191).has_value());
  ASSERT_TRUE(r.Step());
  EXPECT_EQ(r.Seat(4).Stack, 200);
  EXPECT_EQ(r.Seat(5).Stack, 191);
  const auto lines = r.s->LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Dealer: " + n4 + " adds 10 chips (stack 200)");
}

// ---- Fixed bots ----

TEST(FixedBots, FirstTargetSpreadsOverTheRange) {
  std::map<int64_t, int> seen;
  const int runs = 600;
  for (int64_t seed = 1; seed <= runs; ++seed) {
    Config cfg = BaseConfig();
    cfg.Bots = 2;
    cfg.BotMax = 4;
    cfg.Seed = seed;
    Rig r(std::move(cfg));
    ++seen[r.s->BotTarget()];
    EXPECT_EQ(r.s->BotSeats(), r.s->BotTarget());
  }
  ASSERT_EQ(seen.size(), 3u);
  for (int64_t target : {2, 3, 4}) {
    EXPECT_GT(seen[target], runs / 3 - runs / 10) << target;
    EXPECT_LT(seen[target], runs / 3 + runs / 10) << target;
  }
}

// Three fixed bots with equal one-orbit stays at a four-seat table: the
// lowest leaves first, at most one per orbit, none while only two play, and
// only a seat a bot left is refilled, after the break.
TEST(FixedBots, TurnoverOrderAndBreak) {
  Config cfg = BaseConfig();
  cfg.Table.Layout = 4;
  cfg.Bots = 3;
  cfg.BotMax = 3;
  cfg.BotOrbitsMin = 1;
  cfg.BotOrbitsMax = 1;
  cfg.BotBreakHands = 2;
  cfg.BotTenure = 100000s;
  cfg.BotAutoTopUp = true;
  Rig r(std::move(cfg));
  ASSERT_EQ(r.s->BotSeats(), 3);
  std::vector<std::pair<int64_t, int64_t>> leaves, joins;  // (hand number, seat)
  std::set<int64_t> bots = {1, 2, 3};
  for (int i = 0; i < 60000 && r.s->Table().HandNumber() < 40; ++i) {
    r.Step(100ms);
    ASSERT_FALSE(r.s->Err().has_value());
    for (int64_t seat = 0; seat < 4; ++seat) {
      const bool now = r.s->IsBot(seat);
      if (now && !bots.contains(seat)) joins.push_back({r.s->Table().HandNumber(), seat});
      if (!now && bots.contains(seat)) leaves.push_back({r.s->Table().HandNumber(), seat});
      if (now) {
        bots.insert(seat);
      } else {
        bots.erase(seat);
      }
    }
  }
  ASSERT_FALSE(leaves.empty());
  EXPECT_EQ(leaves[0].second, 1);  // equal stays: the lower seat
  for (const auto& [hand, seat] : joins) EXPECT_NE(seat, 0);  // never a seat no bot left
  // Every refill comes at least two hands after its seat was left.
  for (const auto& [joinHand, seat] : joins) {
    int64_t left = -1;
    for (const auto& [h, s] : leaves) {
      if (s == seat && h <= joinHand) left = h;
    }
    ASSERT_GE(left, 0);
    EXPECT_GE(joinHand, left + 2);
  }
  // Never more than one leaver between two hands, and never from a table
  // of two bots.
  for (size_t k = 1; k < leaves.size(); ++k) EXPECT_NE(leaves[k].first, leaves[k - 1].first);
  EXPECT_GE(r.s->BotSeats(), 2);
}

}  // namespace
}  // namespace cardora::harness
