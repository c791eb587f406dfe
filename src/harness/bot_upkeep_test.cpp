#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "hand/hand_test_util.h"
#include "harness/session.h"
#include "harness/session_probe_test_util.h"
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

// True when got is within `sds` standard deviations of `tries` draws with
// chance p each.
bool NearBinomial(int64_t got, int64_t tries, double p, double sds = 3.5) {
  const double mean = static_cast<double>(tries) * p;
  const double sd = std::sqrt(mean * (1 - p));
  return std::abs(static_cast<double>(got) - mean) <= sds * sd;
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
    auto inPlay = [&] { return r.s->Table().Hand() && !r.s->Table().Hand()->Complete(); };
    for (int step = 0; step < 1000 && inPlay(); ++step) {
      auto d = r.s->Table().Hand()->Next();
      if (d && d->Seat == 0) {
        ASSERT_TRUE(Pass(*r.s, 0).has_value());
      } else {
        r.Step(1s);
      }
    }
    ASSERT_FALSE(inPlay()) << "a hand still in play after 1000 steps";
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

// Each automatic bot draws its leave chance once an orbit: 1 in 50 at a
// two-seat table or with exactly two seats active, else 1 in 10. Newcomers
// waiting for the big blind are seated but not active. The probe turns the
// orbit over instead of playing it; a bot that left is seated again.
TEST(AutoBots, LeaveChanceOncePerOrbit) {
  struct Case {
    const char* name;
    int64_t layout;
    int64_t newcomers;  // humans waiting for the big blind, in the low seats
    int64_t bots;       // in the top seats, playing
    int64_t oneIn;
  };
  const Case cases[] = {
      {"two seats, two bots", 2, 0, 2, 50},
      {"two seats, one bot beside a newcomer", 2, 1, 1, 50},
      {"six seats, two bots active beside four newcomers", 6, 4, 2, 50},
      {"six seats full, three active", 6, 3, 3, 10},
      {"six seats, four bots active", 6, 0, 4, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = AutoConfig(17);
    cfg.Table.Layout = c.layout;
    cfg.AutoBotPermit = [] { return false; };  // nobody joins
    Rig r(std::move(cfg));
    for (int64_t i = 0; i < c.newcomers; ++i) {
      ASSERT_EQ(*r.s->SeatHuman(fmt::format("Human{}", i), 500), i);
      ASSERT_EQ(r.Seat(i).State, table::SeatState::kWaitingForBlind);
    }
    std::vector<int64_t> bots;
    for (int64_t seat = c.layout - c.bots; seat < c.layout; ++seat) {
      ASSERT_TRUE(SessionProbe::SeatBot(*r.s, seat).has_value());
      ASSERT_EQ(r.Seat(seat).State, table::SeatState::kPlaying);
      bots.push_back(seat);
    }
    // Within one orbit nothing is drawn, however often the upkeep runs.
    for (int i = 0; i < 200; ++i) SessionProbe::AutomaticBots(*r.s, r.clock->Now());
    ASSERT_EQ(r.s->BotSeats(), c.bots);
    int64_t draws = 0, left = 0;
    while (draws < 3000) {
      SessionProbe::OrbitPassedForAutomaticBots(*r.s);
      SessionProbe::AutomaticBots(*r.s, r.clock->Now());
      draws += c.bots;
      for (int64_t seat : bots) {
        if (r.s->IsBot(seat)) continue;
        ++left;
        EXPECT_EQ(r.Seat(seat).State, table::SeatState::kEmpty);
        ASSERT_TRUE(SessionProbe::SeatBot(*r.s, seat).has_value());
      }
    }
    ASSERT_FALSE(r.s->Err().has_value());
    EXPECT_TRUE(NearBinomial(left, draws, 1.0 / static_cast<double>(c.oneIn)))
        << left << " of " << draws << " draws left, want about 1 in " << c.oneIn;
  }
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

// Bots at or below S - S/20 are raised to S with a dealer line; a stack of
// S itself is never touched, also where S/20 is 0.
TEST(BotUpkeep, TopUpBelowTheThresholdOnly) {
  struct Case {
    int64_t botStack;
    int64_t stack4, stack5;  // the bots' stacks before the step
    int64_t want4, want5;
  };
  const Case cases[] = {
      {200, 190, 191, 200, 191},
      {10, 9, 10, 10, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.botStack);
    Config cfg = BaseConfig();
    cfg.Table.MinBuyIn = 5;
    cfg.Bots = 2;
    cfg.BotStack = c.botStack;
    cfg.BotAutoTopUp = true;
    Rig r(std::move(cfg));
    // Replace the bots' stacks behind the session's back.
    table::Table& t = r.s->Table();
    const std::string n4 = r.Seat(4).AccountID, n5 = r.Seat(5).AccountID;
    ASSERT_TRUE(t.Leave(4).has_value());
    ASSERT_TRUE(t.Leave(5).has_value());
    ASSERT_TRUE(t.SeatPlayer(4, n4, c.stack4).has_value());
    ASSERT_TRUE(t.SeatPlayer(5, n5, c.stack5).has_value());
    ASSERT_TRUE(r.Step());
    ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
    EXPECT_EQ(r.Seat(4).Stack, c.want4);
    EXPECT_EQ(r.Seat(5).Stack, c.want5);
    const auto lines = r.s->LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), fmt::format("Dealer: {} adds {} chips (stack {})", n4, c.want4 - c.stack4, c.want4));
  }
}

// A bot that lost its last chip sits out; the next step between hands tops
// it up (or, without top-ups, buys it back in for the default buy-in) and it
// waits for the big blind. Heads-up against a player who moves all in at
// every chance, with a bot stack of one big blind, the bot busts within a
// few hands.
TEST(BotUpkeep, BustedBotComesBackWaitingForTheBigBlind) {
  struct Case {
    const char* name;
    bool topUp;
    int64_t stack;
  };
  const Case cases[] = {{"top-up", true, 10}, {"rebuy", false, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.Table.Layout = 2;
    cfg.Table.MinBuyIn = 10;
    cfg.Bots = 1;
    cfg.BotMax = 1;
    cfg.BotStack = 10;
    cfg.BotAutoTopUp = c.topUp;
    cfg.Seed = 29;
    Rig r(std::move(cfg));
    ASSERT_TRUE(r.s->IsBot(1));
    const std::string name = r.Seat(1).AccountID;
    ASSERT_EQ(*r.s->SeatHuman("Alice", 2000), 0);
    bool busted = false;
    for (int i = 0; i < 20000 && !busted; ++i) {
      const hand::Hand* h = r.s->Table().Hand();
      if (h && !h->Complete() && h->Next() && h->Next()->Seat == 0) {
        const hand::Legal bet = *h->Next()->Bet;
        Command move{.Name = bet.CanCheck ? "check" : "call"};
        if (bet.CanRaise) {
          move = {.Name = "raise", .To = bet.RaiseMax};
        } else if (bet.CanBet) {
          move = {.Name = "bet", .To = bet.BetMax};
        }
        ASSERT_TRUE(r.s->Act(0, move).has_value());
        continue;
      }
      const bool running = h != nullptr;
      r.Step(1s);
      ASSERT_FALSE(r.s->Err().has_value()) << *r.s->Err();
      busted = running && !r.s->Table().Hand() && r.Seat(1).Stack == 0;
    }
    ASSERT_TRUE(busted);
    EXPECT_EQ(r.Seat(1).State, table::SeatState::kSittingOut);
    ASSERT_TRUE(r.Step());
    EXPECT_TRUE(r.s->IsBot(1));
    EXPECT_EQ(r.Seat(1).Stack, c.stack);
    EXPECT_EQ(r.Seat(1).State, table::SeatState::kWaitingForBlind);
    if (c.topUp) {
      EXPECT_EQ(r.s->LogLines().back(), "Dealer: " + name + " adds 10 chips (stack 10)");
    }
  }
}

// ---- Compliments ----

// A hand of the dealt seats played outside the session: the folders fold at
// their first decision, everyone else checks or calls down. Its server seed
// is searched until the pots go to exactly `winners`.
hand::Hand PlayedHand(const std::set<int64_t>& dealt, const std::set<int64_t>& folders,
                      const std::set<int64_t>& winners) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    hand::Context ctx =
        hand::handtest::MakeContext("nlhe", std::vector<int64_t>(6, 1000), 0, fmt::format("compliment-{}", attempt));
    for (auto& seat : ctx.Seats) seat.In = dealt.contains(seat.Seat);
    auto made = hand::New(ctx);
    EXPECT_TRUE(made.has_value()) << made.error();
    if (!made) break;
    hand::Hand h = std::move(*made);
    for (int guard = 0; guard < 100 && !h.Complete(); ++guard) {
      if (h.Phase() == hand::kPhaseDealing) {
        EXPECT_TRUE(h.AdvanceDeal().has_value());
        continue;
      }
      auto d = h.Next();
      hand::Action a;
      a.Kind = folders.contains(d->Seat) && d->Bet->CanFold ? hand::kActionFold
               : d->Bet->CanCheck                           ? hand::kActionCheck
                                                            : hand::kActionCall;
      EXPECT_TRUE(h.Act(a).has_value());
    }
    std::set<int64_t> won;
    for (const auto& e : h.Events()) {
      if (const auto* p = std::get_if<hand::PotAwarded>(&e)) won.insert(p->Seat);
    }
    if (h.Complete() && won == winners) return h;
  }
  ADD_FAILURE() << "no seed gave the wanted winners";
  return std::move(*hand::New(hand::handtest::MakeContext("nlhe", {1000, 1000})));
}

// After a hand whose cards were shown, one of the bots that stayed to the end
// and won nothing says "nice hand" or "nh", 3 times in 100. A folded bot, a
// winning bot and a losing human never do; a hand won without a showdown
// brings none. The probe asks for the compliment many times on one hand.
TEST(BotCompliment, ThreeInAHundredFromALosingBotAfterAShowdown) {
  struct Case {
    const char* name;
    std::set<int64_t> dealt, folders, winners;
    std::set<int64_t> speakers;  // bot seats that may compliment
    bool showdown;
  };
  // Seats 3, 4 and 5 hold bots; seats 0 and 1 stand for players.
  const Case cases[] = {
      {"a bot lost to a player", {0, 4}, {}, {0}, {4}, true},
      {"two bots lost", {0, 3, 4}, {}, {0}, {3, 4}, true},
      {"a bot folded, another lost", {0, 3, 5}, {3}, {0}, {5}, true},
      {"the bot won", {0, 4}, {}, {4}, {}, true},
      {"a player lost to a player", {0, 1}, {}, {0}, {}, true},
      {"won without a showdown", {0, 4}, {0}, {4}, {}, false},
  };
  const int tries = 4000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig();
    cfg.Bots = 3;
    cfg.BotMax = 3;
    Rig r(std::move(cfg));
    ASSERT_EQ(r.s->BotSeats(), 3);
    const hand::Hand h = PlayedHand(c.dealt, c.folders, c.winners);
    const bool shown = std::any_of(h.Events().begin(), h.Events().end(),
                                   [](const hand::Event& e) { return std::holds_alternative<hand::Shown>(e); });
    EXPECT_EQ(shown, c.showdown);
    const size_t before = r.s->LogLines().size();
    for (int i = 0; i < tries; ++i) SessionProbe::Compliment(*r.s, h);
    const auto lines = r.s->LogLines();
    std::map<std::string, int64_t> said;
    std::map<int64_t, int64_t> bySeat;
    for (size_t i = before; i < lines.size(); ++i) {
      bool known = false;
      for (int64_t seat : c.speakers) {
        const std::string name = r.Seat(seat).AccountID;
        for (const char* text : {"nice hand", "nh"}) {
          if (lines[i] == name + ": " + text) {
            ++said[text];
            ++bySeat[seat];
            known = true;
          }
        }
      }
      EXPECT_TRUE(known) << lines[i];
    }
    const int64_t total = static_cast<int64_t>(lines.size() - before);
    if (c.speakers.empty()) {
      EXPECT_EQ(total, 0);
      continue;
    }
    EXPECT_TRUE(NearBinomial(total, tries, 0.03)) << total << " compliments in " << tries;
    EXPECT_TRUE(NearBinomial(said["nh"], total, 0.5)) << said["nh"] << " of " << total;
    for (int64_t seat : c.speakers) {
      EXPECT_TRUE(NearBinomial(bySeat[seat], total, 1.0 / static_cast<double>(c.speakers.size())))
          << "seat " << seat << ": " << bySeat[seat] << " of " << total;
    }
  }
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

// Once an orbit, when due, the turnover draws the target again: BotMax one
// time in 3, otherwise Bots up to BotMax - 1 evenly (the first target's
// raise to 2 does not apply); the next draw falls due 2 to 4 orbits later.
// The probe turns the orbit over instead of playing it.
TEST(FixedBots, TargetRedrawnEveryTwoToFourOrbits) {
  struct Case {
    int64_t bots, botMax;
    std::map<int64_t, double> want;  // target -> chance
  };
  const Case cases[] = {
      {2, 4, {{2, 1.0 / 3}, {3, 1.0 / 3}, {4, 1.0 / 3}}},
      {2, 5, {{2, 2.0 / 9}, {3, 2.0 / 9}, {4, 2.0 / 9}, {5, 1.0 / 3}}},
      {1, 3, {{1, 1.0 / 3}, {2, 1.0 / 3}, {3, 1.0 / 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("Bots {} BotMax {}", c.bots, c.botMax));
    Config cfg = BaseConfig();
    cfg.Bots = c.bots;
    cfg.BotMax = c.botMax;
    cfg.BotOrbitsMin = 1000;
    cfg.BotOrbitsMax = 1000;
    cfg.BotTenure = 100000s;
    cfg.Seed = 23;
    Rig r(std::move(cfg));
    const int64_t orbit = r.s->Table().Orbit();
    // Not due yet: the target stays, however many orbits the turnover sees.
    const int64_t first = r.s->BotTarget();
    for (int i = 0; i < 100; ++i) {
      SessionProbe::OrbitPassedForTurnover(*r.s, orbit + 1);
      SessionProbe::RotateBots(*r.s);
      ASSERT_EQ(r.s->BotTarget(), first);
    }
    const int tries = 1800;
    std::map<int64_t, int64_t> targets, gaps;
    for (int i = 0; i < tries; ++i) {
      SessionProbe::OrbitPassedForTurnover(*r.s, orbit);
      SessionProbe::RotateBots(*r.s);
      ++targets[r.s->BotTarget()];
      ++gaps[SessionProbe::NextTargetOrbit(*r.s) - orbit];
    }
    ASSERT_FALSE(r.s->Err().has_value());
    for (const auto& [target, n] : targets) {
      ASSERT_TRUE(c.want.contains(target)) << "target " << target;
      EXPECT_TRUE(NearBinomial(n, tries, c.want.at(target))) << "target " << target << ": " << n << " of " << tries;
    }
    EXPECT_EQ(targets.size(), c.want.size());
    EXPECT_EQ(gaps.size(), 3u);
    for (int64_t gap : {2, 3, 4}) EXPECT_TRUE(NearBinomial(gaps[gap], tries, 1.0 / 3)) << "gap " << gap << ": " << gaps[gap];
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
