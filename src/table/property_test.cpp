// Random play on a seeded generator: seatings, rebuys, sit-outs, returns and
// leaves (also in the middle of hands) around random legal actions. After
// every settlement the chips at the table, the chips taken away and the rake
// add up to the chips brought in; before every hand the listed blind posts
// are exactly what the hand then posts.
#include <map>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "table/table.h"
#include "table/table_test_util.h"

namespace cardora::table {
namespace {

using tabletest::BaseConfig;
using tabletest::MustNew;

// Drives a table with random operations and keeps its own chip ledger beside it. Run alternates
// BetweenHands with PlayOneHand until enough hands are played, and MidHand reuses the same
// seating, leaving and rebuy helpers while a hand is held. Those helpers write broughtIn_ and
// takenAway_ when the table accepts a request, PlayOneHand adds the rake and the released stacks,
// and CheckConservation compares the ledger with the seats. A new operation that moves chips must
// update the ledger too.
class Sim {
 public:
  Sim(Config cfg, uint64_t seed) : t_(MustNew(std::move(cfg))), rng_(seed) {}

  void Run(int hands) {
    int played = 0;
    // A round may find too few players and deal nothing, so rounds are capped: 600 hands allow at
    // most 12000 rounds. Running out shows as a count mismatch after the loop.
    for (int guard = 0; played < hands && guard < hands * 20; ++guard) {
      BetweenHands();
      // The session applies these between hands, before it asks for the posts.
      (void)t_.ApplyNextBigBlindSitOuts();
      if (!t_.CanStartHand()) continue;
      ASSERT_NO_FATAL_FAILURE(PlayOneHand());
      ++played;
      // ASSERT_NO_FATAL_FAILURE looks at its own statement alone, and BetweenHands runs without
      // it. This check ends the run if that step had already failed.
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(played, hands);
  }

  // What the run went through, so a test can show it reached each path.
  struct Stats {
    int midHandLeaves = 0;
    int midHandRebuys = 0;
    int released = 0;
    int missedBlindPosts = 0;
    int enteredAtTheBlind = 0;
    int timeouts = 0;
  };
  int64_t Rake() const { return rake_; }
  const Stats& Seen() const { return stats_; }

 private:
  int64_t Rand(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
  // Rand includes both ends, so the roll is 0 to 99 and Chance(30) holds for 0 to 29, which is 30
  // values in 100.
  bool Chance(int percent) { return Rand(0, 99) < percent; }
  int64_t AnySeat() { return Rand(0, t_.Layout() - 1); }

  void CheckConservation(const char* where) {
    int64_t atTable = 0;
    for (const auto& s : t_.Seats()) atTable += s.Stack;
    // The sum holds only with no hand unsettled: a leaver who put 30 of 1000 into the pot takes
    // 970 away, and the other 30 show up again at settlement.
    ASSERT_EQ(atTable + takenAway_ + rake_, broughtIn_) << where << " after hand " << t_.HandNumber();
  }

  void TrySeat() {
    const int64_t seat = AnySeat();
    const int64_t stack = Rand(40, 2100);  // sometimes outside the buy-in range
    const std::string name = "p" + std::to_string(nextPlayer_++);
    auto ok = Chance(30) ? t_.SeatPlayerWaitingForBlind(seat, name, stack) : t_.SeatPlayer(seat, name, stack);
    if (ok) broughtIn_ += stack;
  }

  void TryLeave() {
    auto chips = t_.Leave(AnySeat());
    if (!chips) return;
    takenAway_ += *chips;
    stats_.midHandLeaves += t_.Hand() != nullptr ? 1 : 0;
  }

  void TryRebuy() {
    // Amounts from -10 to 0 reach the refusal of non-positive rebuys, and small positive ones the
    // minimum buy-in, where one is set.
    const int64_t amount = Rand(-10, 600);
    if (!t_.Rebuy(AnySeat(), amount)) return;
    broughtIn_ += amount;
    stats_.midHandRebuys += t_.Hand() != nullptr ? 1 : 0;
  }

  void Fiddle() {
    const int64_t seat = AnySeat();
    switch (Rand(0, 6)) {
      case 0: (void)t_.SitOut(seat); break;
      case 1: (void)t_.Return(seat, Chance(50) ? kPostBlind : kWaitForBlind); break;
      case 2: (void)t_.SitOutNext(seat); break;
      case 3: (void)t_.SetSitOutNextBigBlind(seat, Chance(50)); break;
      case 4: (void)t_.CancelSitOut(seat); break;
      case 5: (void)t_.QueueAllSitOut(seat, Chance(30)); break;
      // An unknown option is accepted from a seat that owes no blind and refused from one that
      // does, so both outcomes are tried.
      case 6: (void)t_.Return(seat, "nonsense"); break;
    }
  }

  void BetweenHands() {
    const int ops = static_cast<int>(Rand(0, 4));
    for (int i = 0; i < ops; ++i) {
      // Of six equal rolls, two seat a player, one leaves, one rebuys, and 4 and 5 fall to the
      // default.
      switch (Rand(0, 5)) {
        case 0:
        case 1: TrySeat(); break;
        case 2: TryLeave(); break;
        case 3: TryRebuy(); break;
        default: Fiddle(); break;
      }
    }
    // Keep the table busy: sit players back in with chips.
    for (int64_t s = 0; s < t_.Layout(); ++s) {
      const auto& seat = *t_.SeatRef(s);
      if (seat.State == SeatState::kSittingOut && seat.Stack > 0 && Chance(8)) (void)t_.Return(s, kPostBlind);
      if (seat.Busted() && Chance(50)) {
        auto chips = t_.Leave(s);
        ASSERT_TRUE(chips);
        takenAway_ += *chips;
      }
    }
    ASSERT_NO_FATAL_FAILURE(CheckConservation("between hands"));
  }

  void RandomMove(const hand::Decision& d) {
    if (d.Draw) {
      std::vector<int64_t> discards;
      for (int64_t i = 0; i < d.Draw->Held; ++i) {
        // Indexes are added in rising order, so none repeats, and the count stops at the limit the
        // decision gives.
        if (static_cast<int64_t>(discards.size()) < d.Draw->Max && Chance(30)) discards.push_back(i);
      }
      auto ok = t_.Draw(discards);
      ASSERT_TRUE(ok) << ok.error().message();
      return;
    }
    const hand::Legal& l = *d.Bet;
    hand::Action a;
    // Below 15 folds when a check is not free, below 70 checks or calls, and the rest bets or
    // raises. A roll of 10 with a free check drops to the second branch and checks.
    const int64_t roll = Rand(0, 99);
    if (roll < 15 && l.CanFold && !l.CanCheck) {
      a.Kind = "fold";
    } else if (roll < 70 || (!l.CanBet && !l.CanRaise)) {
      a.Kind = l.CanCheck ? "check" : (l.CanCall ? "call" : "fold");
    } else if (l.CanBet) {
      a.Kind = "bet";
      a.To = Rand(l.BetMin, l.BetMax);
    } else {
      a.Kind = "raise";
      a.To = Rand(l.RaiseMin, l.RaiseMax);
    }
    auto ok = t_.Act(a);
    ASSERT_TRUE(ok) << ok.error().message() << " (" << a.Kind << " " << a.To << ")";
  }

  void MidHand() {
    switch (Rand(0, 9)) {
      case 0: TryLeave(); break;
      case 1: TryRebuy(); break;
      case 2: (void)t_.SitOut(AnySeat()); break;
      case 3: TrySeat(); break;
      default: break;
    }
  }

  void PlayOneHand() {
    auto posts = t_.BlindPosts();
    ASSERT_TRUE(posts) << posts.error().message();
    std::map<int64_t, int64_t> listed;
    for (const auto& p : *posts) {
      // One seat can have several posts, so both sides are summed per seat before they are
      // compared.
      listed[p.Seat] += p.Amount;
      stats_.missedBlindPosts += p.Kind == kPostMissedBlinds ? 1 : 0;
    }
    int waiting = 0;
    for (const auto& s : t_.Seats()) waiting += s.State == SeatState::kWaitingForBlind ? 1 : 0;

    auto h = t_.StartHand();
    ASSERT_TRUE(h) << h.error().message();
    std::map<int64_t, int64_t> posted;
    for (const auto& e : (*h)->Events()) {
      const auto* f = std::get_if<hand::ForcedBetPosted>(&e);
      // Antes and bring-ins are not blind posts. A zero amount is skipped because it would still
      // create a map entry and make the maps differ.
      if (f == nullptr || f->Kind == "ante" || f->Kind == "bring_in" || f->Amount == 0) continue;
      posted[f->Seat] += f->Amount;
    }
    ASSERT_EQ(posted, listed) << "hand " << t_.HandNumber();
    // Waiting seats before the deal minus those after it are the players who came in with this
    // hand: 3 before and 2 after count as 1.
    for (const auto& s : t_.Seats()) waiting -= s.State == SeatState::kWaitingForBlind ? 1 : 0;
    stats_.enteredAtTheBlind += waiting;

    for (int guard = 0; guard < 500; ++guard) {
      if (t_.Hand()->Complete()) break;
      if (Chance(10)) MidHand();
      auto d = t_.Next();
      // An unfinished hand with nobody to act must be moved on by AdvanceDeal; the loop then asks
      // again.
      if (!d) {
        ASSERT_TRUE(t_.AdvanceDeal());
        continue;
      }
      if (Chance(3)) {
        ++stats_.timeouts;
        ASSERT_TRUE(t_.Timeout());
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(RandomMove(*d));
    }
    ASSERT_TRUE(t_.Hand()->Complete());
    if (Chance(20)) MidHand();  // between the end of the hand and its settlement

    auto st = t_.Settle();
    ASSERT_TRUE(st) << st.error().message();
    rake_ += st->Rake;
    // Taking the list empties it, so a released stack enters the ledger once.
    for (const auto& r : t_.TakeReleased()) {
      takenAway_ += r.Stack;
      ++stats_.released;
    }
    ASSERT_TRUE(t_.History().back().Settlement.Released.empty());
    // The check above reads the newest history entry, so the history may be emptied only after it.
    if (Chance(30)) t_.TakeHistory();
    ASSERT_NO_FATAL_FAILURE(CheckConservation("after settlement"));
  }

  Table t_;
  std::mt19937_64 rng_;
  int nextPlayer_ = 0;
  int64_t broughtIn_ = 0;
  int64_t takenAway_ = 0;
  int64_t rake_ = 0;
  Stats stats_;
};

TEST(PropertyTest, CashHoldemConservesChipsAndPostsTheListedBlinds) {
  Config cfg = BaseConfig("nlhe", 6);
  cfg.RakeBasisPoints = 500;
  cfg.MinBuyIn = 50;
  cfg.MaxBuyIn = 2000;
  // With a limit of zero no seat would be released, and the check on the released count below
  // would fail.
  cfg.MaxSitOutOrbits = 2;
  Sim sim(cfg, 20261214);
  sim.Run(600);
  // These counts show that the random play reached the rarer paths; without them the run could
  // pass without trying any.
  EXPECT_GT(sim.Rake(), 0);
  const auto& seen = sim.Seen();
  EXPECT_GT(seen.midHandLeaves, 0);
  EXPECT_GT(seen.midHandRebuys, 0);
  EXPECT_GT(seen.released, 0);
  EXPECT_GT(seen.missedBlindPosts, 0);
  EXPECT_GT(seen.enteredAtTheBlind, 0);
  EXPECT_GT(seen.timeouts, 0);
  std::cout << "mid-hand leaves " << seen.midHandLeaves << ", mid-hand rebuys " << seen.midHandRebuys
            << ", released " << seen.released << ", missed-blind posts " << seen.missedBlindPosts
            << ", entered at the blind " << seen.enteredAtTheBlind << "\n";
}

TEST(PropertyTest, MixedGamesConserveChips) {
  Config cfg = BaseConfig("nlhe", 4);
  cfg.RakeBasisPoints = 250;
  cfg.MaxSitOutOrbits = 1;
  cfg.PacedStreets = true;
  // Stud and razz bring in the bring-in, and the triple draw game the discards. Six games of 3
  // hands make a round of 18, so 250 hands repeat it several times.
  cfg.Rotation = variant::Rotation{
      .ID = "mix", .Games = {"plo", "stud", "lowball_triple", "lhe", "razz", "plo8"}, .HandsPerGame = 3};
  Sim sim(cfg, 77);
  sim.Run(250);
}

TEST(PropertyTest, TournamentBlindAntesConserveChips) {
  Config cfg = BaseConfig("nlhe", 6);
  // In a tournament a dealt-in player cannot leave until the hand is settled, so mid-hand leaves
  // by such players are refused here.
  cfg.Tournament = true;
  cfg.Stakes = hand::Stakes{.BlindAnte = 5, .SmallBlind = 10, .BigBlind = 20};
  Sim sim(cfg, 5);
  sim.Run(150);
}

}  // namespace
}  // namespace cardora::table
