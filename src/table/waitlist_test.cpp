// The waitlist, held seats and seat offers: the edge cases, and random
// operations on a seeded generator checked against the invariants.
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::Msg;
using tabletest::MustNew;

// A full two-seat table (buy-ins 40..200).
Table FullTable() {
  // SeatOfferSeconds is set to 15 so that tests expecting an offer from this table can compare its
  // Seconds with a known number. The seating uses EXPECT because gtest's ASSERT macros return void
  // and cannot stand in a function that returns a Table.
  Config cfg = BaseConfig("nlhe", 2);
  cfg.MinBuyIn = 40;
  cfg.MaxBuyIn = 200;
  cfg.SeatOfferSeconds = 15;
  cfg.BuyInSeconds = 45;
  Table t = MustNew(cfg);
  EXPECT_TRUE(t.SeatPlayer(0, "ann", 100));
  EXPECT_TRUE(t.SeatPlayer(1, "ben", 100));
  return t;
}

// Leave(1) frees the seat while nobody waits, so cat's join finds it empty and gets the offer
// straight from the call instead of a place in line. Position 0 marks that case; real places start
// at 1.
TEST(WaitlistTest, JoiningWithAnEmptySeatGivesAnOfferAtOnce) {
  Table t = FullTable();
  ASSERT_TRUE(t.Leave(1));
  auto p = t.JoinWaitlist("cat");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->Position, 0);
  ASSERT_TRUE(p->Offer.has_value());
  EXPECT_EQ(*p->Offer, (SeatOffer{.Seat = 1, .AccountID = "cat", .Stage = "offered", .Seconds = 15}));
  EXPECT_TRUE(t.Waitlist().empty());
  EXPECT_EQ(t.SeatRef(1)->State, SeatState::kReserved);
  EXPECT_EQ(t.SeatRef(1)->AccountID, "cat");
  EXPECT_EQ(Msg(t.WaitlistEntry("cat")), "table: that player is not on the waitlist: cat");
  // Seating at a held seat is refused.
  EXPECT_EQ(Msg(t.SeatPlayer(1, "dan", 100)), "table: the seat is occupied: 1 is reserved for a waiting player");
}

// Both seats are taken at first, so the joins only queue: cat at 1, dan at 2. Each time seat 0
// comes loose, the head of the line gets it and leaves the waitlist, and those behind move up.
TEST(WaitlistTest, FreedSeatGoesToTheHeadOfTheLine) {
  Table t = FullTable();
  auto first = t.JoinWaitlist("cat");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Position, 1);
  EXPECT_FALSE(first->Offer);
  ASSERT_EQ(t.JoinWaitlist("dan")->Position, 2);
  EXPECT_EQ(Msg(t.JoinWaitlist("dan")), "table: dan is already waiting");
  EXPECT_EQ(Msg(t.JoinWaitlist("ann")), "table: ann is already seated");
  EXPECT_EQ(Msg(t.JoinWaitlist("")), "table: empty account id");

  ASSERT_TRUE(t.Leave(0));
  EXPECT_EQ(t.OfferFor("cat"), (SeatOffer{.Seat = 0, .AccountID = "cat", .Stage = "offered", .Seconds = 15}));
  EXPECT_EQ(t.Waitlist(), (std::vector<WaitlistEntry>{{"dan", 1}}));
  EXPECT_EQ(*t.WaitlistEntry("dan"), (WaitlistEntry{"dan", 1}));
  EXPECT_EQ(Msg(t.JoinWaitlist("cat")), "table: cat already holds an offer");

  // Declining passes the seat on; with nobody left in line it becomes empty.
  ASSERT_TRUE(t.DeclineSeat("cat"));
  EXPECT_EQ(t.OfferFor("dan")->Seat, 0);
  EXPECT_TRUE(t.Waitlist().empty());
  ASSERT_TRUE(t.DeclineSeat("dan"));
  EXPECT_EQ(t.SeatRef(0)->State, SeatState::kEmpty);
  EXPECT_TRUE(t.Offers().empty());
  EXPECT_EQ(Msg(t.DeclineSeat("dan")), "table: that seat has not been offered to this player: dan");
}

TEST(WaitlistTest, LeavingTheLine) {
  Table t = FullTable();
  ASSERT_TRUE(t.JoinWaitlist("cat"));
  ASSERT_TRUE(t.JoinWaitlist("dan"));
  ASSERT_TRUE(t.LeaveWaitlist("cat"));
  EXPECT_EQ(t.Waitlist(), (std::vector<WaitlistEntry>{{"dan", 1}}));
  auto err = t.LeaveWaitlist("cat");
  EXPECT_EQ(Msg(err), "table: that player is not on the waitlist: cat");
  EXPECT_TRUE(base::Is(err.error(), ErrNotOnWaitlist));
  // A holder leaving the line gives the seat up to the next in line.
  ASSERT_TRUE(t.JoinWaitlist("eve"));
  ASSERT_TRUE(t.Leave(1));
  ASSERT_TRUE(t.OfferFor("dan"));
  // Dan is no longer in line here, having been offered seat 1 after Leave(1). LeaveWaitlist must
  // still accept him because he holds an offer; a player with neither is refused, as cat was
  // above.
  ASSERT_TRUE(t.LeaveWaitlist("dan"));
  EXPECT_EQ(t.OfferFor("eve")->Seat, 1);
}

TEST(WaitlistTest, ReserveSeat) {
  Config cfg = BaseConfig("nlhe", 4);
  cfg.MinBuyIn = 40;
  cfg.MaxBuyIn = 200;
  Table t = MustNew(cfg);
  ASSERT_TRUE(t.SeatPlayer(0, "ann", 100));
  auto o = t.ReserveSeat("cat", 2);
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(*o, (SeatOffer{.Seat = 2, .AccountID = "cat", .Stage = "offered", .Seconds = 10}));
  // Asking again for the same seat, or for no particular seat, returns the offer already held, so
  // a request can be repeated. Naming another seat is refused even though seat 3 is still open.
  EXPECT_EQ(*t.ReserveSeat("cat", 2), *o);
  EXPECT_EQ(*t.ReserveSeat("cat"), *o);
  EXPECT_EQ(Msg(t.ReserveSeat("cat", 3)), "table: you already have another seat reserved");
  EXPECT_EQ(Msg(t.ReserveSeat("ann", 3)), "table: player is empty or already seated");
  EXPECT_EQ(Msg(t.ReserveSeat("", 3)), "table: player is empty or already seated");
  EXPECT_EQ(Msg(t.ReserveSeat("dan", 2)), "table: that seat is no longer vacant");
  EXPECT_EQ(Msg(t.ReserveSeat("dan", 4)), "table: no such seat");
  // Without a seat number the lowest open one is expected: 0 is ann's and 2 is held for cat, so
  // dan gets 1 and eve gets 3, which fills the table.
  EXPECT_EQ(t.ReserveSeat("dan")->Seat, 1);
  EXPECT_EQ(t.ReserveSeat("eve")->Seat, 3);
  EXPECT_EQ(Msg(t.ReserveSeat("fay")), "table: that seat is no longer vacant");
  ASSERT_TRUE(t.JoinWaitlist("fay"));
  // The table is just as full as in the call before fay joined, but the answer differs: being in
  // line is reported ahead of the lack of a vacant seat.
  EXPECT_EQ(Msg(t.ReserveSeat("fay")), "table: you are already waiting for a seat");

  // Taking the seat: only the offered one, within the buy-in range.
  EXPECT_EQ(Msg(t.TakeSeat(3, "cat", 100)), "table: that seat has not been offered to this player: seat 3 for cat");
  EXPECT_EQ(Msg(t.TakeSeat(9, "cat", 100)), "table: no such seat: 9");
  EXPECT_EQ(Msg(t.TakeSeat(2, "cat", 500)),
            "table: the buy-in is outside the table's range: 500 is above the maximum of 200");
  EXPECT_EQ(t.OfferFor("cat")->Seat, 2) << "a refused buy-in keeps the offer";
  // Taking the seat uses up the offer. The two ways of taking it end in different states,
  // kWaitingForBlind here and kPlaying for dan below.
  ASSERT_TRUE(t.TakeSeatWaitingForBlind(2, "cat", 150));
  EXPECT_EQ(t.SeatRef(2)->State, SeatState::kWaitingForBlind);
  EXPECT_EQ(t.SeatRef(2)->Stack, 150);
  EXPECT_EQ(t.SeatRef(2)->Entropy.size(), 64u);
  EXPECT_FALSE(t.OfferFor("cat"));
  // 40 is exactly MinBuyIn, so this also shows that the lower limit is inclusive.
  ASSERT_TRUE(t.TakeSeat(1, "dan", 40));
  EXPECT_EQ(t.SeatRef(1)->State, SeatState::kPlaying);
}

// An offer that runs out either passes the seat on or seats its holder. Seating needs both an
// accepted offer and a default buy-in: the first case has the buy-in but no acceptance, the second
// the reverse.
TEST(WaitlistTest, ExpireOffer) {
  struct Case {
    std::string name;
    bool accept;
    int64_t defaultBuyIn;
    std::string outcome;
    SeatState state;
  };
  for (const auto& c : std::vector<Case>{
           {"offered", false, 100, "passed", SeatState::kEmpty},
           {"accepted without a default buy-in", true, 0, "passed", SeatState::kEmpty},
           {"accepted with a default buy-in", true, 100, "seated", SeatState::kWaitingForBlind},
       }) {
    SCOPED_TRACE(c.name);
    Config cfg = BaseConfig("nlhe", 2);
    cfg.DefaultBuyIn = c.defaultBuyIn;
    cfg.BuyInSeconds = 45;
    Table t = MustNew(cfg);
    ASSERT_TRUE(t.SeatPlayer(0, "ann", 100));
    ASSERT_TRUE(t.JoinWaitlist("cat"));
    if (c.accept) {
      ASSERT_TRUE(t.AcceptSeat("cat"));
      EXPECT_EQ(t.OfferFor("cat")->Stage, "accepted");
      // Accepting starts a new stage with its own time limit, BuyInSeconds instead of the offer's.
      EXPECT_EQ(t.OfferFor("cat")->Seconds, 45);
    }
    auto out = t.ExpireOffer("cat");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*out, c.outcome);
    EXPECT_EQ(t.SeatRef(1)->State, c.state);
    EXPECT_TRUE(t.Offers().empty());
    if (c.outcome == "seated") {
      EXPECT_EQ(t.SeatRef(1)->Stack, c.defaultBuyIn);
    }
    EXPECT_EQ(Msg(t.ExpireOffer("cat")), "table: that seat has not been offered to this player: cat");
  }
}

TEST(WaitlistTest, SettlementAndHandStartFillTheLine) {
  Config cfg = BaseConfig("nlhe", 2);
  cfg.MaxSitOutOrbits = 1;
  Table t = MustNew(cfg);
  tabletest::SeatAll(t, {0, 1});
  ASSERT_TRUE(t.JoinWaitlist("cat"));
  ASSERT_TRUE(t.StartHand());
  // A folded player leaves mid-hand: the seat is offered at once.
  ASSERT_TRUE(t.Act(hand::Action{.Kind = "fold"}));
  ASSERT_TRUE(t.Leave(0));
  EXPECT_EQ(t.OfferFor("cat")->Seat, 0);
  ASSERT_TRUE(t.Settle());
}

// Random operations against the invariants.
class WaitlistSim {
 public:
  explicit WaitlistSim(uint64_t seed) : t_(MustNew(Cfg())), rng_(seed) {}

  static Config Cfg() {
    Config cfg = BaseConfig("nlhe", 4);
    cfg.MinBuyIn = 40;
    cfg.MaxBuyIn = 200;
    cfg.DefaultBuyIn = 100;
    return cfg;
  }

  void Step() {
    // Eight names for four seats keep the line in use and make clashes, such as joining twice or
    // joining while seated, frequent.
    const std::string who = "a" + std::to_string(Rand(0, 7));
    const int64_t seat = Rand(-1, 4);
    const auto before = Snapshot();
    bool ok = true;
    std::string what;
    switch (Rand(0, 9)) {
      case 0: what = "join"; ok = t_.JoinWaitlist(who).has_value(); break;
      case 1: what = "leave line"; ok = t_.LeaveWaitlist(who).has_value(); break;
      case 2: what = "reserve"; ok = t_.ReserveSeat(who, Rand(0, 2) == 0 ? std::nullopt : std::optional(seat)).has_value(); break;
      case 3: {
        what = "take";
        auto offer = t_.OfferFor(who);
        // A random seat would seldom match the offer, so a player who holds one uses its seat
        // three times in four; otherwise the random seat stands, which may be the wrong one or no
        // seat at all.
        const int64_t at = offer && Rand(0, 3) > 0 ? offer->Seat : seat;
        // Amounts from 0 to 250 fall on both sides of the 40 to 200 range, so refused buy-ins are
        // exercised as well.
        ok = (Rand(0, 1) ? t_.TakeSeat(at, who, Rand(0, 250)) : t_.TakeSeatWaitingForBlind(at, who, Rand(0, 250)))
                 .has_value();
        break;
      }
      case 4: what = "decline"; ok = t_.DeclineSeat(who).has_value(); break;
      case 5: what = "expire"; ok = t_.ExpireOffer(who).has_value(); break;
      case 6: what = "accept"; ok = t_.AcceptSeat(who).has_value(); break;
      case 7:
      case 8: what = "leave seat"; ok = t_.Leave(seat).has_value(); break;
      default: what = "join"; ok = t_.JoinWaitlist(who).has_value(); break;
    }
    if (!ok) {
      EXPECT_EQ(Snapshot(), before) << "a refused " << what << " changed something";
    }
    CheckInvariants(what);
  }

 private:
  // Both bounds are inclusive. The seed fixes the sequence for a given standard library, but the
  // distribution's algorithm is left to the implementation, so another one may play different
  // operations.
  int64_t Rand(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }

  std::tuple<std::vector<table::Seat>, std::vector<WaitlistEntry>, std::vector<SeatOffer>> Snapshot() const {
    return {t_.Seats(), t_.Waitlist(), t_.Offers()};
  }

  void CheckInvariants(const std::string& after) {
    SCOPED_TRACE("after " + after);
    std::set<std::string> line, seated;
    for (const auto& e : t_.Waitlist()) EXPECT_TRUE(line.insert(e.AccountID).second) << e.AccountID << " twice in line";
    const auto offers = t_.Offers();
    bool empty = false;
    for (const auto& s : t_.Seats()) {
      if (s.Occupied()) {
        seated.insert(s.AccountID);
        EXPECT_EQ(line.count(s.AccountID), 0u) << s.AccountID << " seated and in line";
      }
      empty = empty || s.Free();
      // Counts the offers for this seat: a reserved seat must have exactly one, made out to the
      // account on the seat, and a seat in another state none.
      int n = 0;
      for (const auto& o : offers) n += o.Seat == s.Index ? 1 : 0;
      if (s.State == SeatState::kReserved) {
        EXPECT_EQ(n, 1) << "seat " << s.Index;
        for (const auto& o : offers) {
          if (o.Seat == s.Index) {
            EXPECT_EQ(o.AccountID, s.AccountID);
          }
        }
      } else {
        EXPECT_EQ(n, 0) << "an offer for seat " << s.Index << " that is not held";
      }
    }
    for (const auto& o : offers) EXPECT_EQ(line.count(o.AccountID), 0u) << o.AccountID << " holds an offer and waits";
    // A free seat has to go to the line at once, so the two may not exist together after an
    // operation, whether it succeeded or was refused.
    if (!line.empty()) {
      EXPECT_FALSE(empty) << "an empty seat while players wait";
    }
  }

  Table t_;
  std::mt19937_64 rng_;
};

TEST(WaitlistTest, RandomOperationsKeepTheInvariants) {
  WaitlistSim sim(1214);
  // Stops after the first step that fails, since later ones could repeat the failure and bury the
  // message that names the operation.
  for (int i = 0; i < 5000 && !::testing::Test::HasFailure(); ++i) sim.Step();
}

}  // namespace
}  // namespace cardora::table
