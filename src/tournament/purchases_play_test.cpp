// Rebuys and add-ons played through the coordinated engine on real table
// sessions and a real database file, driven by the manager's pass at a
// manual clock: random fields whose members accept, decline or let offers
// expire, checked after every step against the chips and the money; and the
// add-on break that falls on the hand end of a rebuy.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"
#include "harness/session.h"
#include "store/tournament_test_util.h"
#include "tournament/coordinator.h"
#include "tournament/prizes.h"
#include "tournament/purchases.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament::testing {
namespace purchases_play_test {

class PurchasePlay : public SNGFixture {
 protected:
  static constexpr int kExtra = 10;  // members 10 .. 19 beside the fixture's ten
  static constexpr int kAll = kMembers + kExtra;

  void SetUp() override {
    SNGFixture::SetUp();
    for (int m = kMembers; m < kAll; ++m) {
      raw_->Exec(fmt::format("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                             "('{0}', '{1}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')",
                             AccountID(m), AccountName(m)));
      ASSERT_TRUE(db_->Adjust(AccountID(m), 10000, "grant", fmt::format("seed{}", m)));
      store::testing::Deposit(*raw_, AccountID(m), 100000000, fmt::format("137:seed:{}", m));
    }
    raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                           "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 1000000000, 0, 0, "
                           "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                           store::testing::kTreasury));
  }

  // A coordinated "mtt" due now, its levels one minute each.
  SNGTournament Scheduled(const std::string& id, int64_t seats, int64_t entry) {
    SNGTournament t = Play(id, entry, {});
    t.Kind = "mtt";
    t.MaxPlayers = 0;
    t.SeatsPerTable = seats;
    t.ScheduledAt = clock_->Now();
    t.MinPlayers = 2;
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
    t.Config.LevelDuration = std::chrono::minutes(1);
    t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}, {50, 100}, {100, 200}, {200, 400}, {400, 800}, {800, 1600}};
    return t;
  }
  static int Seated(harness::Session& s) {
    int n = 0;
    for (int64_t stack : s.TournamentSnapshot().Stacks) n += stack > 0 ? 1 : 0;
    return n;
  }
  static int MemberIndex(const SNGPlayer& p) {
    for (int m = 0; m < kAll; ++m) {
      if (AccountID(m) == p.AccountID) return m;
    }
    return -1;
  }
  int64_t PlayChips() {
    int64_t sum = 0;
    for (int m = 0; m < kAll; ++m) sum += Chips(m);
    return sum;
  }
  // Every USDC unit of the members and the club, whatever its bucket.
  int64_t AllUSDC() {
    return raw_->Int("SELECT COALESCE(SUM(available_delta + committed_delta + reserved_delta), 0) FROM usdc_ledger") +
           raw_->Int(
               "SELECT COALESCE(SUM(available_delta + committed_delta + reserved_delta), 0) FROM treasury_club_ledger");
  }
  // What the house has put into the tournament's pool, net of what came back.
  int64_t HouseIn(const std::string& id) {
    return -raw_->Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}' AND "
                                  "kind LIKE 'sng_house_overlay%'",
                                  id));
  }
  int64_t Committed(int m) {
    return raw_->Int(fmt::format("SELECT COALESCE(SUM(committed_delta), 0) FROM usdc_ledger WHERE account_id = '{}'",
                                 AccountID(m)));
  }
};

struct Field {
  int entrants;
  int64_t seats;
  bool realMoney;
  int64_t guarantee;
  config::TournamentPurchaseSettings purchases;
};

// Each tournament: after every pass and every answer, the record's stacks
// add up to the entrants' starting stacks plus the chips bought (and so do
// the tables' between rounds); the pool's money is every entry and
// purchase paid plus the house's overlay, and no prize is paid before the
// finish; the members' money with the pool's (and the club's) is constant.
// At the finish the prizes sum to max(guarantee, entries + purchases), one
// row each, and the pool is empty. The cards decide who busts and when:
// nothing here assumes an all-in ends anyone's play.
TEST_F(PurchasePlay, ChipsAndMoneyHoldThroughRandomRebuysAndAddons) {
  base::Pcg rng(0x7417, 117);
  constexpr int kTournaments = 8;
  int bought = 0, declined = 0, expired = 0;
  int64_t answers = 0;
  for (int n = 0; n < kTournaments; ++n) {
    Field f;
    f.entrants = 2 + static_cast<int>(rng.IntBelow(11));
    const int64_t seatOptions[] = {2, 4, 6};
    f.seats = seatOptions[rng.Below(3)];
    f.realMoney = n % 3 == 2;
    const int64_t entry = f.realMoney ? 5'000'000 : 100;
    f.guarantee = rng.Below(3) == 0 ? entry * (f.entrants + 2 + rng.IntBelow(6)) : 0;
    config::TournamentPurchaseSettings& buy = f.purchases;
    buy.Rebuys = rng.IntBelow(3);
    if (buy.Rebuys > 0) buy.RebuyThroughLevel = 1 + rng.IntBelow(3);
    buy.AddonAfterLevel = rng.Below(4) == 0 ? 0 : std::max<int64_t>(buy.RebuyThroughLevel, 1) + rng.IntBelow(2);
    if (buy.Rebuys == 0 && buy.AddonAfterLevel == 0) buy.Rebuys = 1, buy.RebuyThroughLevel = 2;
    if (buy.AddonAfterLevel > 0) {
      if (rng.Below(2) == 0) {
        buy.AddonBB = 20;
      } else {
        buy.AddonChips = 500 + 500 * rng.IntBelow(6);
      }
    }
    buy.DecisionSeconds = 10 + 10 * rng.IntBelow(12);

    const std::string id = fmt::format("buy-{}", n);
    SCOPED_TRACE(fmt::format("{}: {} entrants at {} seats, {}, guarantee {}, rebuys {} through {}, add-on after {} "
                             "({} chips / {} BB), {} s",
                             id, f.entrants, f.seats, f.realMoney ? "USDC" : "play", f.guarantee, buy.Rebuys,
                             buy.RebuyThroughLevel, buy.AddonAfterLevel, buy.AddonChips, buy.AddonBB,
                             buy.DecisionSeconds));
    SNGTournament t = Scheduled(id, f.seats, entry);
    t.Guarantee = f.guarantee;
    t.Config.Purchases = buy;
    if (f.realMoney) {
      t.RealMoney = true;
      t.Treasury = std::string(store::testing::kTreasury);
    }
    // A random set of members.
    std::vector<int> members(kAll);
    for (int m = 0; m < kAll; ++m) members[static_cast<size_t>(m)] = m;
    for (int i = kAll - 1; i > 0; --i) std::swap(members[static_cast<size_t>(i)], members[rng.Below(i + 1)]);
    members.resize(static_cast<size_t>(f.entrants));
    std::vector<store::TournamentMoney> rows;
    for (int m : members) {
      t.Players.push_back(testing::Member(m, entry));
      rows.push_back({AccountID(m), -entry, "sng_entry"});
    }
    const int64_t chipsBefore = PlayChips();
    const int64_t usdcBefore = AllUSDC();
    ASSERT_TRUE(Save(t, rows));
    Pass();
    ASSERT_EQ(Held(id).Status, kRunning) << ::testing::PrintToString(logs_);

    int64_t accepted = 0, chipsBought = 0;
    // The checks after a step.
    auto check = [&](const char* where) {
      const SNGTournament h = Held(id);
      SCOPED_TRACE(where);
      const __int128 conserved =
          static_cast<__int128>(f.entrants) * h.Config.StartingChips + static_cast<__int128>(chipsBought);
      __int128 stacks = 0, added = 0;
      int64_t extra = 0;
      for (const auto& p : h.Players) {
        ASSERT_GE(p.Stack, 0) << p.Name;
        stacks += p.Stack;
        added += p.AddedChips;
        extra += p.ExtraPaid;
      }
      ASSERT_TRUE(added == chipsBought) << static_cast<int64_t>(added) << " vs " << chipsBought;
      ASSERT_TRUE(stacks == conserved) << static_cast<int64_t>(stacks) << " vs " << static_cast<int64_t>(conserved);
      ASSERT_TRUE(ConservedChips(h) == conserved);
      ASSERT_EQ(extra, accepted * entry);
      // The tables between rounds hold the same chips.
      if (h.Status == kRunning && !h.PurchaseRound && !h.SeatingPending) {
        __int128 atTables = 0;
        for (const auto& table : h.Tables) {
          if (!table.RetiredAt.IsZero() || table.Entry == nullptr) continue;
          for (int64_t s : table.Entry->sess->TournamentSnapshot().Stacks) atTables += s;
        }
        for (const auto& p : h.Players) atTables += p.Place == 0 && p.PendingSeat ? p.Stack : 0;
        ASSERT_TRUE(atTables == conserved) << static_cast<int64_t>(atTables);
      }
      // The money.
      const int64_t escrow = Escrow(id);
      const int64_t prizeRows = Rows(id, "sng_prize");
      if (f.realMoney) {
        ASSERT_EQ(AllUSDC(), usdcBefore);
      } else {
        ASSERT_EQ(PlayChips() + escrow - HouseIn(id), chipsBefore);
      }
      if (h.Status == kRunning) {
        ASSERT_EQ(prizeRows, 0);
        ASSERT_EQ(escrow, f.entrants * entry + accepted * entry + HouseIn(id));
        ASSERT_EQ(HouseIn(id), h.HouseOverlay);
        ASSERT_EQ(h.HouseOverlay, std::max<int64_t>(0, f.guarantee - (f.entrants + accepted) * entry));
      }
    };

    int stuck = 0, step = 0;
    for (; step < 3000 && Held(id).Status == kRunning; ++step) {
      const SNGTournament h = Held(id);
      if (h.PurchaseRound) {
        const TournamentPurchaseRound round = *h.PurchaseRound;
        bool silent = false;
        for (const auto& p : h.Players) {
          if (p.PurchaseOffer != round.ID || !p.PurchaseDecision.empty()) continue;
          ASSERT_EQ(p.Place, 0) << p.Name;
          if (round.Kind == kPurchaseRebuy) {
            ASSERT_EQ(p.Stack, 0) << p.Name;
          }
          const int m = MemberIndex(p);
          ASSERT_GE(m, 0) << p.Name;
          // In turn: lets the offer run out, declines, accepts twice.
          const int64_t pick = answers++ % 4;
          if (pick == 0) {
            silent = true;
            ++expired;
            continue;
          }
          const bool accept = pick >= 2;
          auto r = manager_->purchase(id, AccountID(m), round.ID, accept, clock_->Now());
          ASSERT_TRUE(r) << p.Name << ": " << r.error();
          if (accept) {
            ++accepted;
            ++bought;
            chipsBought += round.Chips;
          } else {
            ++declined;
          }
          // Now and then the client sends its answer twice.
          if (rng.Below(4) == 0) {
            ASSERT_TRUE(manager_->purchase(id, AccountID(m), round.ID, accept, clock_->Now()));
          }
          check("after an answer");
        }
        if (silent) clock_->Set(round.Until);
        Pass();
        ASSERT_FALSE(Held(id).PurchaseRound && Held(id).PurchaseRound->ID == round.ID) << "round not closed";
        check("after a round");
        continue;
      }
      clock_->Advance(std::chrono::seconds(5 + rng.IntBelow(16)));  // the level clock runs between hands
      if (AddonDue(h, clock_->Now())) {
        Pass();
        check("at the add-on break");
        continue;
      }
      // One hand at a table that can deal, chosen at random.
      std::vector<floor::TableEntryPtr> ready;
      for (const auto& table : h.Tables) {
        if (!table.RetiredAt.IsZero() || table.Entry == nullptr) continue;
        harness::Session& s = *table.Entry->sess;
        const harness::TournamentSnapshot snap = s.TournamentSnapshot();
        // A hand a table dealt on its own during the pass is played out first.
        if (s.Table().Hand() != nullptr) {
          ready.assign(1, table.Entry);
          break;
        }
        if (snap.AwaitingSave || !snap.AtBoundary || Seated(s) < 2) continue;
        ready.push_back(table.Entry);
      }
      floor::TableEntryPtr chosen = ready.empty() ? nullptr : ready[rng.Below(ready.size())];
      const bool playedOne = chosen != nullptr && PlayHand(*chosen->sess, *clock_, 1200);
      if (!playedOne) {
        ASSERT_LT(++stuck, 30) << "no table deals";
      } else {
        stuck = 0;
      }
      Pass();
      check("after a hand");
    }
    const SNGTournament done = Held(id);
    ASSERT_EQ(done.Status, kFinished) << "still running after " << step << " steps";
    check("at the finish");
    // The prizes: the pool, each paid once, by the finish.
    const int64_t pool = std::max<int64_t>(f.guarantee, (f.entrants + accepted) * entry);
    int64_t prizes = 0, paid = 0;
    for (const auto& p : done.Players) {
      ASSERT_GT(p.Place, 0) << p.Name;
      prizes += p.Prize;
      paid += p.Prize > 0 ? 1 : 0;
    }
    EXPECT_EQ(prizes, pool);
    EXPECT_EQ(Rows(id, "sng_prize"), paid);
    EXPECT_EQ(raw_->Int(fmt::format("SELECT COUNT(DISTINCT account_id) FROM sng_money WHERE tournament_id = '{}' AND "
                                    "kind = 'sng_prize'",
                                    id)),
              paid);
    EXPECT_EQ(-raw_->Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}' AND "
                                     "kind = 'sng_prize'",
                                     id)),
              -pool);
    EXPECT_EQ(Rows(id, "sng_rebuy") + Rows(id, "sng_addon"), accepted);
    EXPECT_EQ(Escrow(id), 0);
    if (f.realMoney) {
      for (int m : members) EXPECT_EQ(Committed(m), 0) << AccountName(m);
    }
  }
  // The run exercised every answer.
  EXPECT_GT(bought, 0);
  EXPECT_GT(declined, 0);
  EXPECT_GT(expired, 0);
}

// A hand ends with a bust just as the add-on break falls due: the rebuy is
// settled first, in a round of its own, and the add-on round that follows
// offers every player with chips at every table, the rebuyer included.
TEST_F(PurchasePlay, TheAddonRoundFollowsTheSameHandsRebuyRoundAndIncludesTheRebuyer) {
  constexpr int64_t kEntry = 100;
  constexpr int64_t kAddon = 2000;
  const std::string id = "rebuy-then-addon";
  SNGTournament t = Scheduled(id, 6, kEntry);
  t.Config.LevelDuration = std::chrono::minutes(10);
  t.Config.Purchases.Rebuys = 1;
  t.Config.Purchases.RebuyThroughLevel = 1;
  t.Config.Purchases.AddonAfterLevel = 1;
  t.Config.Purchases.AddonChips = kAddon;
  t.Config.Purchases.DecisionSeconds = 30;
  Enter(t, 8);  // two tables of four
  Pass();
  SNGTournament h = Held(id);
  ASSERT_EQ(h.Status, kRunning) << ::testing::PrintToString(logs_);
  ASSERT_EQ(h.Tables.size(), 2u);
  floor::TableEntryPtr first = h.Tables[0].Entry;
  ASSERT_NE(first, nullptr);
  // Hands at the first table, each stored, until one busts a player (a
  // chopped all-in busts nobody: play on; a blind all-in beside it may bust
  // two); that hand is left owing its save.
  std::vector<size_t> busted;
  for (int hand = 0; hand < 40 && busted.empty(); ++hand) {
    ASSERT_TRUE(PlayHand(*first->sess, *clock_)) << hand;
    h = Held(id);
    const harness::TournamentSnapshot s = first->sess->TournamentSnapshot();
    for (size_t i = 0; i < h.Players.size(); ++i) {
      const SNGPlayer& p = h.Players[i];
      if (p.TableID == first->id && p.Place == 0 && s.Stacks.at(static_cast<size_t>(p.Seat)) == 0) {
        busted.push_back(i);
      }
    }
    if (busted.empty()) Pass();
  }
  ASSERT_FALSE(busted.empty()) << "no bust in 40 hands";
  const auto rebuys = static_cast<int64_t>(busted.size());
  ASSERT_FALSE(AddonDue(Held(id), clock_->Now())) << "the break came too early";
  clock_->Set(Held(id).StartsAt + std::chrono::minutes(10));
  ASSERT_TRUE(AddonDue(Held(id), clock_->Now()));

  // The rebuy round comes first, for the busted players alone; they buy.
  Pass();
  h = Held(id);
  ASSERT_TRUE(h.PurchaseRound.has_value()) << ::testing::PrintToString(logs_);
  EXPECT_EQ(h.PurchaseRound->Kind, kPurchaseRebuy);
  for (size_t i = 0; i < h.Players.size(); ++i) {
    const bool bust = std::find(busted.begin(), busted.end(), i) != busted.end();
    EXPECT_EQ(h.Players[i].PurchaseOffer == h.PurchaseRound->ID, bust) << h.Players[i].Name;
  }
  for (size_t i : busted) {
    ASSERT_TRUE(manager_->purchase(id, AccountID(MemberIndex(h.Players[i])), h.PurchaseRound->ID, true,
                                   clock_->Now()));
  }
  const size_t firstBust = busted.front();
  const int rebuyer = MemberIndex(h.Players[firstBust]);
  ASSERT_GE(rebuyer, 0);
  const std::string rebuyRound = h.PurchaseRound->ID;
  Pass();  // every answer is in: the rebuy round closes, the add-on is not done
  h = Held(id);
  EXPECT_FALSE(h.PurchaseRound.has_value());
  EXPECT_FALSE(h.AddonDone);
  for (size_t i : busted) EXPECT_EQ(h.Players[i].Stack, h.Config.StartingChips) << h.Players[i].Name;

  // The next step opens the add-on round: everybody with chips, at both
  // tables, the rebuyer too; nobody is asked about the rebuy again.
  Pass();
  h = Held(id);
  ASSERT_TRUE(h.PurchaseRound.has_value()) << ::testing::PrintToString(logs_);
  EXPECT_EQ(h.PurchaseRound->Kind, kPurchaseAddon);
  EXPECT_NE(h.PurchaseRound->ID, rebuyRound);
  std::set<std::string> tablesOffered;
  for (const auto& p : h.Players) {
    EXPECT_EQ(p.Place, 0) << p.Name;
    EXPECT_GT(p.Stack, 0) << p.Name;
    EXPECT_EQ(p.PurchaseOffer, h.PurchaseRound->ID) << p.Name;
    tablesOffered.insert(p.TableID);
  }
  EXPECT_EQ(tablesOffered.size(), 2u);
  for (const auto& p : h.Players) {
    const int m = MemberIndex(p);
    ASSERT_TRUE(manager_->purchase(id, AccountID(m), h.PurchaseRound->ID, m == rebuyer, clock_->Now())) << p.Name;
  }
  Pass();  // closes the add-on round
  h = Held(id);
  EXPECT_FALSE(h.PurchaseRound.has_value());
  EXPECT_TRUE(h.AddonDone);
  Pass();  // stores the tables' stacks and lets them deal
  h = Held(id);
  const SNGPlayer& p = h.Players[firstBust];
  EXPECT_EQ(p.Place, 0);
  EXPECT_EQ(p.Stack, h.Config.StartingChips + kAddon);
  EXPECT_EQ(p.Rebuys, 1);
  EXPECT_EQ(p.Addons, 1);
  EXPECT_EQ(p.ExtraPaid, 2 * kEntry);
  EXPECT_EQ(p.AddedChips, h.Config.StartingChips + kAddon);
  EXPECT_EQ(Rows(id, "sng_rebuy"), rebuys);
  EXPECT_EQ(Rows(id, "sng_addon"), 1);
  EXPECT_EQ(Chips(rebuyer), 10000 - 3 * kEntry);
  int64_t chips = 0;
  for (const auto& q : h.Players) chips += q.Stack;
  EXPECT_EQ(chips, (8 + rebuys) * h.Config.StartingChips + kAddon);
  // The add-on stop is over: both tables deal the next level.
  for (const auto& table : h.Tables) {
    ASSERT_NE(table.Entry, nullptr);
    ASSERT_TRUE(PlayHand(*table.Entry->sess, *clock_)) << table.ID;
    EXPECT_EQ(table.Entry->sess->TournamentSnapshot().Level, 2) << table.ID;
  }
}

}  // namespace purchases_play_test
}  // namespace cardora::tournament::testing
