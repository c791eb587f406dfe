// New's validation and defaults, the accessors with the blind-game ante rule,
// and the clock policy with the time banks.
#include "table/table.h"

#include <functional>

#include <gtest/gtest.h>

#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::MustNew;

// Every test builds its own table through New from a small baseline config, so no state passes
// between tests. The first group changes one aspect of that config at a time and compares either
// the full error text or the resulting accessors, so rewording a message breaks a case here. The
// later ones read a fresh table, the ante rule and the clock policy. Those about time banks seat
// players first, because a bank is filled when a player sits down and stays 0 on an empty seat.
struct NewCase {
  std::string name;
  // Applied to a fresh BaseConfig, so a case states only how it differs from a config that New
  // accepts.
  std::function<void(Config&)> edit;
  std::string error;  // empty: New succeeds
  // Called only when New succeeds, and may stay null where success itself is the whole
  // expectation.
  std::function<void(const Table&)> check = nullptr;
};

TEST(NewTest, ValidatesInOrderWithExactTexts) {
  const std::vector<NewCase> cases = {
      {"empty currency is PLAY", [](Config&) {}, "", [](const Table& t) { EXPECT_EQ(t.CurrencyID(), "PLAY"); }},
      {"lower-case usdc refused", [](Config& c) { c.CurrencyID = "usdc"; },
       "table: cash currency must be PLAY or USDC"},
      {"any currency at a tournament", [](Config& c) {
         c.Tournament = true;
         // A cash table would refuse this name; tournaments skip the PLAY or USDC restriction.
         c.CurrencyID = "TOURNAMENT";
       },
       "", [](const Table& t) { EXPECT_EQ(t.CurrencyID(), "TOURNAMENT"); }},
      {"USDC takes no rake",
       [](Config& c) {
         c.CurrencyID = "USDC";
         // A valid rake that New sets to 0 rather than refusing, so the caller gets a table and no
         // error.
         c.RakeBasisPoints = 500;
       },
       "", [](const Table& t) { EXPECT_EQ(t.RakeBasisPoints(), 0); }},
      {"tournament takes no rake",
       [](Config& c) {
         c.Tournament = true;
         // At 20000 this is over the 10000 limit that refuses a cash table, yet a tournament still
         // succeeds with 0: the rake is discarded there, not range-checked.
         c.RakeBasisPoints = 20000;
       },
       "", [](const Table& t) { EXPECT_EQ(t.RakeBasisPoints(), 0); }},
      {"PLAY keeps its rake", [](Config& c) { c.RakeBasisPoints = 500; }, "",
       [](const Table& t) { EXPECT_EQ(t.RakeBasisPoints(), 500); }},
      {"rake above 10000", [](Config& c) { c.RakeBasisPoints = 10001; }, "table: invalid rake policy"},
      {"negative rake", [](Config& c) { c.RakeBasisPoints = -1; }, "table: invalid rake policy"},
      {"missing id", [](Config& c) { c.ID.clear(); }, "table: missing id"},
      {"layout 3", [](Config& c) { c.Layout = 3; }, "table: layout must be one of [2 4 6] seats, got 3"},
      {"layout 0", [](Config& c) { c.Layout = 0; }, "table: layout must be one of [2 4 6] seats, got 0"},
      {"layout 2", [](Config& c) { c.Layout = 2; }, "", [](const Table& t) { EXPECT_EQ(t.Seats().size(), 2u); }},
      {"negative sit-out limit", [](Config& c) { c.MaxSitOutOrbits = -1; }, "table: negative sit-out limit"},
      {"bank without clock", [](Config& c) { c.Clock = {0, 30, 0}; },
       "table: a time bank is only reached after an action clock expires"},
      {"negative buy-in bound", [](Config& c) { c.MinBuyIn = -1; }, "table: negative buy-in bound"},
      {"max below min",
       [](Config& c) {
         // Each bound is acceptable alone; only the pair is contradictory.
         c.MinBuyIn = 200;
         c.MaxBuyIn = 100;
       },
       "table: the maximum buy-in is below the minimum"},
      {"windows default to 10", [](Config&) {}, "",
       [](const Table& t) {
         // BaseConfig sets neither window, so both values come from the defaults.
         EXPECT_EQ(t.SeatOfferSeconds(), 10);
         EXPECT_EQ(t.BuyInSeconds(), 10);
       }},
      {"negative offer window", [](Config& c) { c.BuyInSeconds = -5; }, "table: negative seat offer window"},
      {"no bounds, no default", [](Config&) {}, "", [](const Table& t) { EXPECT_EQ(t.DefaultBuyIn(), 0); }},
      {"default from minimum",
       [](Config& c) {
         // With both bounds given and no explicit default, the minimum wins: 40, not 200.
         c.MinBuyIn = 40;
         c.MaxBuyIn = 200;
       },
       "", [](const Table& t) { EXPECT_EQ(t.DefaultBuyIn(), 40); }},
      {"default from maximum", [](Config& c) { c.MaxBuyIn = 200; }, "",
       [](const Table& t) { EXPECT_EQ(t.DefaultBuyIn(), 200); }},
      {"default below minimum",
       [](Config& c) {
         c.MinBuyIn = 40;
         // An explicit default outside the bounds is an error and is not pulled up to 40.
         c.DefaultBuyIn = 30;
       },
       "table: the default buy-in of 30 is below the minimum of 40"},
      {"default above maximum",
       [](Config& c) {
         c.MaxBuyIn = 200;
         c.DefaultBuyIn = 300;
       },
       "table: the default buy-in of 300 is above the maximum of 200"},
      {"salt drawn when empty", [](Config& c) { c.Salt.clear(); }, "",
       [](const Table& t) {
         // The drawn value differs from table to table, so only its form is checked: 32 lower-case
         // hex digits.
         EXPECT_EQ(t.Salt().size(), 32u);
         EXPECT_EQ(t.Salt().find_first_not_of("0123456789abcdef"), std::string::npos);
       }},
      {"rotation wins over spec", [](Config& c) { c.Rotation = variant::HORSE(); }, "",
       [](const Table& t) {
         ASSERT_EQ(t.Variants().size(), 5u);
         // BaseConfig still carries the nlhe spec, so seeing lhe here proves that the rotation
         // replaced it and starts at its first game.
         EXPECT_EQ(t.CurrentVariant().ID, "lhe");
         EXPECT_EQ(t.NextVariant().ID, "omaha_hilo");
       }},
      {"rotation with an unknown game",
       [](Config& c) { c.Rotation = variant::Rotation{.ID = "mix", .Games = {"nlhe", "bridge"}}; },
       "variant: rotation mix names unknown game bridge"},
      {"neither spec nor rotation", [](Config& c) { c.Spec = {}; }, "table: needs either a spec or a rotation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new config per case keeps one edit from leaking into the next.
    Config cfg = BaseConfig();
    c.edit(cfg);
    auto t = New(cfg);
    if (c.error.empty()) {
      // An ASSERT leaves the whole test, so the cases after a failing one do not run; the trace
      // above names the culprit.
      ASSERT_TRUE(t.has_value()) << t.error().message();
      if (c.check) c.check(*t);
    } else {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(t.error().message(), c.error);
    }
  }
}

TEST(NewTest, UnknownRotationGameIsTheVariantError) {
  Config cfg = BaseConfig();
  cfg.Rotation = variant::Rotation{.ID = "mix", .Games = {"bridge"}};
  auto t = New(cfg);
  ASSERT_FALSE(t);
  // Matching by kind shows that New passes the variant error through, so callers can test for it
  // without parsing the text.
  EXPECT_TRUE(base::Is(t.error(), variant::kUnknownGame));
}

TEST(NewTest, FreshTableHasEmptySeats) {
  Table t = MustNew(BaseConfig("nlhe", 4));
  auto seats = t.Seats();
  ASSERT_EQ(seats.size(), 4u);
  for (int64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seats[i].Index, i);
    EXPECT_EQ(seats[i].State, SeatState::kEmpty);
    // A seat that has not sat out reports -1, which keeps it distinct from orbit 0.
    EXPECT_EQ(seats[i].SatOutAtOrbit(), -1);
  }
  EXPECT_EQ(t.Button(), 0);
  EXPECT_EQ(t.HandNumber(), 0);
  EXPECT_EQ(t.Hand(), nullptr);
  // Four seats have indices 0 to 3, so 4 is the first one out of range.
  auto bad = t.Seat(4);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "table: no such seat: 4");
  EXPECT_TRUE(base::Is(bad.error(), ErrNoSuchSeat));
}

TEST(SeatStateTest, Texts) {
  EXPECT_EQ(Text(SeatState::kEmpty), "empty");
  EXPECT_EQ(Text(SeatState::kReserved), "reserved");
  EXPECT_EQ(Text(SeatState::kPlaying), "playing");
  EXPECT_EQ(Text(SeatState::kSittingOut), "sitting_out");
  EXPECT_EQ(Text(SeatState::kWaitingForBlind), "waiting_for_blind");
  EXPECT_EQ(ParseSeatState("sitting_out"), SeatState::kSittingOut);
  // Parsing is case-sensitive, and unknown text gives nullopt rather than some fallback state.
  EXPECT_EQ(ParseSeatState("Playing"), std::nullopt);
  EXPECT_EQ(fmt::format("{}", SeatState::kWaitingForBlind), "waiting_for_blind");
}

TEST(AnteRuleTest, BlindAnteAppliesOnlyToTournamentBlindGames) {
  struct Case {
    std::string game;
    bool tournament;
    int64_t wantAnte;
    // Expected Forced.Ante flag. Stud has it on even with an ante of 0, so the flag does not
    // follow from the amount.
    bool wantAnteOn;
  };
  for (const auto& c : std::vector<Case>{
           {"nlhe", true, 25, true}, {"stud", true, 0, true}, {"nlhe", false, 0, false}}) {
    SCOPED_TRACE(c.game + (c.tournament ? " tournament" : " cash"));
    Config cfg = BaseConfig(c.game);
    cfg.Tournament = c.tournament;
    // Clearing the baseline ante of 1 means that a 25 can only have come from BlindAnte.
    cfg.Stakes.Ante = 0;
    cfg.Stakes.BlindAnte = 25;
    Table t = MustNew(cfg);
    EXPECT_EQ(t.Stakes().Ante, c.wantAnte);
    EXPECT_EQ(t.Stakes().BlindAnte, 25);
    EXPECT_EQ(t.CurrentVariant().Forced.Ante, c.wantAnteOn);
    // The table's copy is the caller's to change.
    auto v = t.CurrentVariant();
    v.Name = "changed";
    EXPECT_NE(t.CurrentVariant().Name, "changed");
  }
}

TEST(ClockTest, Validate) {
  struct Case {
    Clock clock;
    std::string error;
  };
  // Fields are action, bank and regeneration seconds. The row {0, -1, 5} breaks several rules at
  // once and expects the negative-time text, which pins that check ahead of the others.
  for (const auto& c : std::vector<Case>{
           {{0, 0, 0}, ""},
           {{0, 30, 0}, "table: a time bank is only reached after an action clock expires"},
           {{20, 0, 5}, "table: a time bank that is always empty cannot regenerate"},
           {{20, 60, 10}, ""},
           {{-1, 0, 0}, "table: negative time in the clock policy"},
           {{0, -1, 5}, "table: negative time in the clock policy"},
       }) {
    auto ok = c.clock.Validate();
    EXPECT_EQ(ok ? "" : ok.error().message(), c.error)
        << c.clock.ActionSeconds << "/" << c.clock.TimeBankSeconds << "/" << c.clock.TimeBankRegenSeconds;
  }
}

TEST(ClockTest, TimeBanks) {
  Config cfg = BaseConfig();
  cfg.Clock = {20, 60, 10};
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1});
  EXPECT_TRUE(t.HasClock());
  EXPECT_EQ(t.TimeBankMilliseconds(0), 60000);
  // The 20 s action clock plus the full 60 s bank.
  EXPECT_EQ(t.ActionAllowance(0), 80);
  // Reading a seat that does not exist is no error: the allowance falls back to the bare action
  // clock and the bank to 0.
  EXPECT_EQ(t.ActionAllowance(-1), 20);
  EXPECT_EQ(t.ActionAllowance(9), 20);
  EXPECT_EQ(t.TimeBank(9), 0);

  ASSERT_TRUE(t.SpendTimeBankMilliseconds(0, 57500));
  EXPECT_EQ(t.TimeBank(0), 3);  // 2500 ms rounds up
  EXPECT_EQ(t.ActionAllowance(0), 23);
  ASSERT_TRUE(t.SpendTimeBankMilliseconds(0, 2499));
  // 2500 - 2499 leaves 1 ms, which still shows as a whole second.
  EXPECT_EQ(t.TimeBank(0), 1);
  // Spending 5 s from 1 ms succeeds and empties the bank; overspending is clamped, not refused.
  ASSERT_TRUE(t.SpendTimeBank(0, 5));
  EXPECT_EQ(t.TimeBankMilliseconds(0), 0);
  EXPECT_EQ(t.TimeBank(0), 0);

  auto neg = t.SpendTimeBankMilliseconds(1, -3);
  EXPECT_EQ(tabletest::Msg(neg), "table: negative time bank spend of -3ms");
  // Unlike the reads above, a spend on a missing seat fails.
  auto out = t.SpendTimeBankMilliseconds(6, 1);
  EXPECT_EQ(tabletest::Msg(out), "table: no such seat: 6");
  // An empty seat's bank is just 0.
  EXPECT_TRUE(t.SpendTimeBankMilliseconds(3, 1));
}

TEST(ClockTest, RefillAfterSettlementCapsAtFullBankAndIncludesSittingOut) {
  Config cfg = BaseConfig();
  cfg.Clock = {20, 60, 10};
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1, 2});
  ASSERT_TRUE(t.SpendTimeBank(0, 5));   // 55 s left
  ASSERT_TRUE(t.SpendTimeBank(2, 30));  // 30 s left
  // Seat 2 misses the hand, leaving seats 0 and 1 to play it.
  ASSERT_TRUE(t.SitOut(2));
  ASSERT_TRUE(t.StartHand());
  tabletest::FoldOut(t);
  // The balances are read after settlement because that is when regeneration is credited, once the
  // hand is complete.
  ASSERT_TRUE(t.Settle());
  // 55 s + 10 s would be 65 s, so the cap holds it at 60 s.
  EXPECT_EQ(t.TimeBankMilliseconds(0), 60000);
  EXPECT_EQ(t.TimeBankMilliseconds(1), 60000);
  // 30 s + 10 s, credited although this player sat the hand out.
  EXPECT_EQ(t.TimeBankMilliseconds(2), 40000);
  EXPECT_EQ(t.TimeBankMilliseconds(3), 0);
}

TEST(ClockTest, NoClock) {
  Table t = MustNew(BaseConfig());
  tabletest::SeatAll(t, {0});
  EXPECT_FALSE(t.HasClock());
  // Without a clock, 0 means that no limit applies, so HasClock has to be consulted first.
  EXPECT_EQ(t.ActionAllowance(0), 0);
  EXPECT_EQ(t.TimeBank(0), 0);
}

}  // namespace
}  // namespace cardora::table
