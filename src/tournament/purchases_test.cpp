/*
 * Exercises rebuy and add-on purchases in a running SNG tournament, with tests advancing a clock
 * instead of waiting. Running prepares a started record, Open offers a round to chosen players,
 * Decide gives a member's answer, and Tick closes the round once every offer is answered or its
 * time is up. Outcomes are read from the manager's held record, from the stored rows and, where
 * OpenSessions was called first, from the live tables. The two coordinator tests at the end open
 * and close their rounds through Pass instead, so they also cover when a round is offered.
 */
#include "tournament/purchases.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "account/errors.h"
#include "harness/session.h"
#include "tournament/clock.h"
#include "tournament/prizes.h"
#include "tournament/registration.h"
#include "tournament/sng_play_test_util.h"
#include "variant/registry.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;

// The entry is also the price of one rebuy and of one add-on. It counts account chips, while the
// two constants below count tournament chips.
constexpr int64_t kEntry = 100;
constexpr int64_t kStartingChips = 1500;
constexpr int64_t kAddonChips = 3000;

// A play-money six-max with two rebuys through level 2 and an add-on of
// 3,000 chips after level 2 of three ten-minute levels: coordinated.
SNGTournament RebuySNG(const std::string& id, int64_t entry = kEntry) {
  SNGTournament t = testing::SixMax(id, entry);
  t.Config.LevelDuration = 10min;
  t.Config.Purchases.Rebuys = 2;
  t.Config.Purchases.RebuyThroughLevel = 2;
  t.Config.Purchases.AddonAfterLevel = 2;
  t.Config.Purchases.AddonChips = kAddonChips;
  // Sets each round's deadline. Tests step to 29s and 30s and expect a level pause of 30,000 ms,
  // so a change here must be carried into them.
  t.Config.Purchases.DecisionSeconds = 30;
  return t;
}

// Flattens a result to text so that a success and a particular refusal can be compared with the
// same EXPECT_EQ, which also prints the actual refusal on a mismatch.
std::string Answer(const base::Result<void>& r) { return r ? std::string("ok") : r.error().message(); }

// Adds to the shared SNG fixture the steps of a purchase round and the readers used to check it.
// The helpers go through Held and Save, so an edit to a copied record counts only once it is
// saved.
class PurchaseTest : public testing::SNGFixture {
 protected:
  // Enters members 0..n-1 into t, then starts it as the engine does: every
  // player at table "<id>-table-1" or "-2" (three seats each), the chips of
  // `stacks` (busted players hold 0), the house covering the guarantee.
  SNGTournament Running(SNGTournament t, int n, std::vector<int64_t> stacks = {}) {
    // Enter must come first because it creates the record that Held copies. When `stacks` is given
    // it needs a value for each of the n players, as it is indexed without a bounds check.
    Enter(t, n);
    SNGTournament c = Held(t.ID);
    c.Status = std::string(kRunning);
    c.StartsAt = clock_->Now();
    // The house covers only what the entries leave short: a guarantee of 1,000 with six entries of
    // 100 gives 400. Without a guarantee the difference is negative and is held at 0.
    c.HouseOverlay = std::max<int64_t>(0, c.Guarantee - n * c.Config.Entry);
    // Rounds up to tables of three: 3 players need one table, 4 or 6 need two.
    const int64_t tables = (n + 2) / 3;
    for (int64_t k = 0; k < tables; ++k) {
      TableState state;
      state.Number = k + 1;
      state.ID = fmt::format("{}-table-{}", t.ID, k + 1);
      // Table 1 stands at hand 40 and table 2 at hand 41. The rebuy test expects the 40 in
      // RebuyHand, so the numbers are part of what is tested.
      state.Snapshot.HandNumber = 40 + k;
      // Sized for all six seats though at most three are used, because stacks and banks are
      // indexed by seat.
      state.Snapshot.Stacks.assign(6, 0);
      state.Snapshot.Banks.assign(6, 0);
      c.Tables.push_back(std::move(state));
    }
    for (int i = 0; i < n; ++i) {
      SNGPlayer& p = c.Players[static_cast<size_t>(i)];
      p.EntrantID = fmt::format("E{:02}", i);
      // Players fill tables in order: player 4 gets table index 4 / 3 = 1 and seat 4 % 3 = 1, so
      // it sits at "<id>-table-2". Later tests rely on this to find a player's seat.
      p.TableID = c.Tables[static_cast<size_t>(i / 3)].ID;
      p.Seat = i % 3;
      p.Stack = stacks.empty() ? kStartingChips : stacks[static_cast<size_t>(i)];
      p.Bank = 30000;
      auto& snap = c.Tables[static_cast<size_t>(i / 3)].Snapshot;
      // The stack lives both in the player's entry and in the table's checkpoint. The two must
      // agree, since OpenSessions restores the seats from the checkpoint.
      snap.Stacks[static_cast<size_t>(p.Seat)] = p.Stack;
      snap.Banks[static_cast<size_t>(p.Seat)] = p.Bank;
    }
    auto saved = Save(c);
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(saved) << saved.error();
    return Held(t.ID);
  }
  // Opens a round on the held record for the players at `offered`.
  base::Result<void> Open(const std::string& id, std::string_view kind, std::vector<size_t> offered) {
    // The lock spans both the lookup and the call, so the record can't change between them. The
    // round is opened on a clone, which leaves the held record untouched by this helper itself.
    auto lock = manager_->lock();
    SNGTournament c = CloneSNG(*manager_->find(id));
    return manager_->openPurchaseRound(c, kind, offered, clock_->Now());
  }
  base::Result<void> Tick(const std::string& id) {
    auto lock = manager_->lock();
    return manager_->tickPurchaseRound(*manager_->find(id), clock_->Now());
  }
  base::Result<void> Decide(const std::string& id, int member, bool accept, std::string offer = "") {
    // Without an explicit offer the answer goes to the round that is open now. Tests of a wrong
    // offer must therefore pass one.
    if (offer.empty()) offer = Held(id).PurchaseRound.value_or(TournamentPurchaseRound{}).ID;
    return manager_->purchase(id, AccountID(member), offer, accept, clock_->Now());
  }
  // Gives each table of the held record a live coordinated session, seated
  // and restored from the table's checkpoint, held there as the engine
  // leaves its tables at a hand boundary.
  void OpenSessions(const std::string& id) {
    // The sessions are attached to a copy of the record and become visible to the manager only
    // through the Save at the end. A failed ASSERT leaves this helper but not the calling test.
    SNGTournament c = Held(id);
    for (auto& state : c.Tables) {
      harness::Config h;
      h.Table.ID = state.ID;
      h.Table.Layout = 6;
      h.Table.Tournament = true;
      h.Table.CurrencyID = "TOURNAMENT";
      h.Table.Stakes = hand::Stakes{.SmallBlind = 10, .BigBlind = 20};
      h.Table.Spec = *variant::BuiltinRegistry().Find("nlhe");
      h.OpenHumanSeat = true;
      h.BustSeconds = -1;
      auto sess = harness::New(std::move(h), clock_);
      ASSERT_TRUE(sess) << sess.error();
      for (const auto& p : c.Players) {
        if (p.TableID != state.ID) continue;
        // Everybody sits down with the starting chips, even a busted player. Installing the
        // checkpoint below then sets the real stacks, which is how a busted seat comes to hold 0.
        auto seated = (*sess)->SeatTournamentPlayer(p.Seat, p.Name, kStartingChips, false);
        ASSERT_TRUE(seated) << seated.error();
      }
      harness::TournamentPlan plan;
      plan.Coordinated = true;
      // The session gets the add-on level too, so that it stops there by itself and the end of the
      // stop can be tested.
      plan.AddonAfterLevel = c.Config.Purchases.AddonAfterLevel;
      plan.ID = c.ID;
      plan.Name = c.Name;
      plan.StartsAt = c.StartsAt;
      plan.LevelTime = c.Config.LevelDuration;
      for (const auto& level : c.Config.Levels) {
        plan.Levels.push_back(hand::Stakes{.SmallBlind = level[0], .BigBlind = level[1]});
      }
      auto installed = (*sess)->InstallTournament(plan, state.Snapshot);
      ASSERT_TRUE(installed) << installed.error();
      state.Entry = std::make_shared<floor::TableEntry>();
      state.Entry->id = state.ID;
      state.Entry->sess = std::move(*sess);
    }
    auto saved = Save(c);
    ASSERT_TRUE(saved) << saved.error();
  }
  // The reference stays usable because the session belongs to the shared table entry, which the
  // manager's record keeps alive after the result of Held is gone.
  harness::Session& Session(const std::string& id, size_t table) { return *Held(id).Tables.at(table).Entry->sess; }
  int64_t Lines(harness::Session& s, std::string_view line) {
    const auto lines = s.LogLines();
    // Matches part of a line, so a caller can pass just the notice without whatever surrounds it
    // in the log.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; });
  }
  // Releases the held table at its checkpoint and steps it until a hand is
  // dealt; the level of that hand, or 0 when none was dealt.
  int64_t NextHandLevel(harness::Session& s) {
    // A table that awaits a save doesn't deal until the save of its current hand number is
    // acknowledged, so this comes before the stepping.
    s.AcknowledgeTournamentSave(s.TournamentSnapshot().HandNumber);
    for (int i = 0; i < 40; ++i) {
      if (s.Table().Hand() != nullptr) return s.TournamentSnapshot().Level;
      // The clock moves only when a step had nothing to do. Forty tries add at most 40 * 250 ms =
      // 10 s, which is too little to cross the level end in the test that has 20 s of play left.
      if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
    }
    return 0;
  }
  int64_t Revision(const std::string& id) {
    // Read from the stored row rather than the held record, so an unchanged number shows that
    // nothing was written.
    return raw_->Int(fmt::format("SELECT revision FROM sng_records WHERE id = '{}'", id));
  }
  int64_t StoredOverlay(const std::string& id) {
    // A key absent from the JSON gives NULL, which COALESCE turns into 0, so a dropped overlay and
    // a zero overlay read the same.
    return raw_->Int(
        fmt::format("SELECT COALESCE(json_extract(data, '$.houseOverlay'), 0) FROM sng_records WHERE id = '{}'", id));
  }
};

// ---- The add-on break ----

TEST(AddonDue, AtTheEndOfTheAddonLevelOfPlayTime) {
  const base::Time start = base::Time::Date(2026, 12, 1, 12, 0, 0);
  struct Case {
    const char* name;
    int64_t addonAfter;
    bool done;
    int64_t pauseMs;
    base::Duration since;
    bool want;
  };
  // Levels last ten minutes, so the end of level 2 is at 20:00 of play and that instant already
  // counts as due. A pause of 30,000 ms shifts the limit to 20:30. The last two rows lie far
  // beyond it, so only the done flag or the missing configuration can hold the break back.
  const std::vector<Case> cases = {
      {"before the end of level 2", 2, false, 0, 19min + 59s, false},
      {"at the end of level 2", 2, false, 0, 20min, true},
      {"a purchase round's pause moves it", 2, false, 30'000, 20min + 29s, false},
      {"after the pause", 2, false, 30'000, 20min + 30s, true},
      {"already done", 2, true, 0, 40min, false},
      {"no add-on configured", 0, false, 0, 40min, false},
  };
  for (const auto& c : cases) {
    SNGTournament t = RebuySNG("due");
    t.Config.Purchases.AddonAfterLevel = c.addonAfter;
    t.AddonDone = c.done;
    t.LevelPauseMs = c.pauseMs;
    t.StartsAt = start;
    EXPECT_EQ(AddonDue(t, start + c.since), c.want) << c.name;
  }
}

// ---- Decisions ----

TEST_F(PurchaseTest, ARebuyChargesOnceAndRestoresTheStartingStack) {
  const SNGTournament t = Running(RebuySNG("rb"), 3, {0, 3000, 1500});
  ASSERT_TRUE(Open("rb", kPurchaseRebuy, {0}));
  const SNGTournament open = Held("rb");
  ASSERT_TRUE(open.PurchaseRound.has_value());
  EXPECT_EQ(open.PurchaseRound->ID.size(), 26u);
  EXPECT_EQ(open.PurchaseRound->Chips, kStartingChips);
  EXPECT_EQ(open.PurchaseRound->Until, clock_->Now() + 30s);
  EXPECT_EQ(open.Players[0].RebuyHand, 40);  // the hand of the bust at table 1
  // Taken after the entry was charged, so the difference checked below is the rebuy alone.
  const int64_t before = Chips(0);

  ASSERT_EQ(Answer(Decide("rb", 0, true)), "ok");
  const int64_t revision = Revision("rb");
  // The same answer again changes nothing; the opposite one is refused.
  EXPECT_EQ(Answer(Decide("rb", 0, true)), "ok");
  EXPECT_EQ(Answer(Decide("rb", 0, false)), kPurchaseOfferGone.message());
  EXPECT_EQ(Revision("rb"), revision);

  EXPECT_EQ(Chips(0), before - kEntry);
  EXPECT_EQ(Rows("rb", "sng_rebuy"), 1);
  // Stored from the member's side: a payment is negative.
  EXPECT_EQ(raw_->Int("SELECT amount FROM sng_money WHERE kind = 'sng_rebuy'"), -kEntry);
  const SNGPlayer p = Held("rb").Players[0];
  EXPECT_EQ(p.Stack, kStartingChips);
  EXPECT_EQ(p.ExtraPaid, t.Players[0].ExtraPaid + kEntry);
  EXPECT_EQ(p.AddedChips, kStartingChips);
  EXPECT_EQ(p.Rebuys, 1);
  EXPECT_EQ(p.PurchaseDecision, kPurchaseAccept);
  // And the prize pool grows by the entry.
  EXPECT_EQ(*PrizePool(Held("rb"), 3), 4 * kEntry);
}

TEST_F(PurchaseTest, RefusalsInCheckOrder) {
  Running(RebuySNG("ref"), 4, {0, 0, 1500, 4500});
  ASSERT_TRUE(Open("ref", kPurchaseRebuy, {0, 1}));
  const std::string offer = Held("ref").PurchaseRound->ID;
  // Player 1 has used every rebuy; player 3 is placed while holding an offer
  // (as a deal could leave it).
  SNGTournament c = Held("ref");
  // Two is the configured limit. Player 1 holds a valid offer and no chips, so only the used-up
  // count can refuse it.
  c.Players[1].Rebuys = 2;
  c.Players[3].PurchaseOffer = offer;
  // Player 3 also has 4,500 chips, which would refuse a rebuy as well. Expecting the other error
  // shows that the place is checked before the right to a rebuy.
  c.Players[3].Place = 3;
  ASSERT_TRUE(Save(c));
  const int64_t revision = Revision("ref");
  struct Case {
    const char* name;
    std::string tournament;
    int member;
    std::string offer;
    bool accept;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"unknown tournament", "nowhere", 0, offer, true, kTournamentNotFound.message()},
      {"not entered", "ref", 7, offer, true, kNotRegisteredForPurchase.message()},
      {"another offer", "ref", 0, "OTHER", true, kPurchaseOfferGone.message()},
      {"no offer held", "ref", 2, offer, false, kPurchaseOfferGone.message()},
      {"placed", "ref", 3, offer, true, kPlayerNotInTournament.message()},
      {"every rebuy used", "ref", 1, offer, true, kRebuyUnavailable.message()},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(Answer(manager_->purchase(k.tournament, AccountID(k.member), k.offer, k.accept, clock_->Now())), k.want)
        << k.name;
  }
  EXPECT_EQ(Revision("ref"), revision);
  // Declining stays possible for the player out of rebuys.
  EXPECT_EQ(Answer(Decide("ref", 1, false)), "ok");

  // An administrative pause comes before the offer.
  c = Held("ref");
  c.AdminPaused = true;
  ASSERT_TRUE(Save(c));
  EXPECT_EQ(Answer(Decide("ref", 0, true)), kTournamentPaused.message());
  // But an answer given before is still the same answer.
  EXPECT_EQ(Answer(Decide("ref", 1, false)), "ok");
}

TEST_F(PurchaseTest, ARebuyWhileHoldingChipsIsRefused) {
  Running(RebuySNG("chips"), 3);
  // Opening the round does not look at the player's stack. Player 2 holds 1,500 chips and is
  // refused only when it accepts.
  ASSERT_TRUE(Open("chips", kPurchaseRebuy, {2}));
  EXPECT_EQ(Answer(Decide("chips", 2, true)), kRebuyUnavailable.message());
  EXPECT_EQ(Rows("chips", "sng_rebuy"), 0);
}

TEST_F(PurchaseTest, AnOfferExpiresAtItsDeadline) {
  Running(RebuySNG("late"), 3, {0, 3000, 1500});
  ASSERT_TRUE(Open("late", kPurchaseRebuy, {0}));
  const int64_t revision = Revision("late");
  // Lands exactly on the deadline, which already counts as too late. No tick has closed the round,
  // so the answer is refused by the clock alone.
  clock_->Advance(30s);
  EXPECT_EQ(Answer(Decide("late", 0, true)), kPurchaseOfferGone.message());
  EXPECT_EQ(Revision("late"), revision);
  EXPECT_EQ(Rows("late", "sng_rebuy"), 0);
}

TEST_F(PurchaseTest, TheStoreRefusesAMemberShortOfChips) {
  // An entry of 6,000 leaves each member 4,000 of its 10,000 chips.
  Running(RebuySNG("short", 6000), 3, {0, 3000, 1500});
  ASSERT_TRUE(Open("short", kPurchaseRebuy, {0}));
  const SNGTournament before = Held("short");
  auto r = Decide("short", 0, true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), account::kInsufficientChips)) << r.error();
  EXPECT_EQ(r.error().message(), "account: not enough chips");
  // The failed charge must leave the record as it was in memory and in the store, so that the
  // member can still answer the same offer.
  EXPECT_EQ(Revision("short"), before.Revision);
  EXPECT_EQ(Held("short").Players[0], before.Players[0]);
  EXPECT_EQ(Chips(0), 4000);
  EXPECT_EQ(Rows("short", "sng_rebuy"), 0);
  // Declining still works.
  EXPECT_EQ(Answer(Decide("short", 0, false)), "ok");
}

TEST_F(PurchaseTest, AddonsShrinkTheHouseOverlayToZeroAsTheStoreDoes) {
  SNGTournament t = RebuySNG("gtd");
  t.Guarantee = 1000;  // six entries bring 600
  Running(t, 6);
  EXPECT_EQ(StoredOverlay("gtd"), 400);
  ASSERT_TRUE(Open("gtd", kPurchaseAddon, {0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(Held("gtd").PurchaseRound->Chips, kAddonChips);
  // Each add-on brings 100 to the pool and takes as much off the overlay of 400, until it reaches
  // 0 at the fourth and stays there.
  const std::vector<int64_t> want = {300, 200, 100, 0, 0, 0};
  for (int m = 0; m < 6; ++m) {
    ASSERT_EQ(Answer(Decide("gtd", m, true)), "ok") << m;
    EXPECT_EQ(Held("gtd").HouseOverlay, want[static_cast<size_t>(m)]) << m;
    // The held record and the stored one are compared after every purchase, so that a difference
    // shows at the first step where they part.
    EXPECT_EQ(StoredOverlay("gtd"), want[static_cast<size_t>(m)]) << m;
  }
  EXPECT_EQ(Rows("gtd", "sng_addon"), 6);
  // The adjustments add up to the 400 that was released and not to the 600 paid, since the last
  // two add-ons have no overlay left to reduce.
  EXPECT_EQ(raw_->Int("SELECT SUM(amount) FROM sng_money WHERE kind = 'sng_house_overlay_adjustment'"), 400);
  const SNGTournament done = Held("gtd");
  for (const auto& p : done.Players) {
    EXPECT_EQ(p.Stack, kStartingChips + kAddonChips);
    EXPECT_EQ(p.Addons, 1);
  }
}

TEST_F(PurchaseTest, SumsBeyondSixtyFourBitsAreRefused) {
  Running(RebuySNG("big"), 3, {0, 3000, 1500});
  SNGTournament c = Held("big");
  // Puts the tournament's chips just short of the limit. Three starting stacks of 1,500 plus this
  // value make the maximum minus 1,499, so a rebuy of 1,500 would pass it by exactly one. The
  // value sits on player 1, not on the buyer, so the sum over all players is what counts.
  c.Players[1].AddedChips = std::numeric_limits<int64_t>::max() - 3 * kStartingChips - kStartingChips + 1;
  ASSERT_TRUE(Save(c));
  ASSERT_TRUE(Open("big", kPurchaseRebuy, {0}));
  const int64_t revision = Revision("big");
  EXPECT_EQ(Answer(Decide("big", 0, true)), kTournamentAmountLimit.message());
  EXPECT_EQ(Revision("big"), revision);
}

TEST_F(PurchaseTest, TheOfferAMemberSeesAtItsTable) {
  Running(RebuySNG("view"), 4, {0, 3000, 1500, 0});
  ASSERT_TRUE(Open("view", kPurchaseRebuy, {0, 3}));
  const SNGTournament t = Held("view");
  const std::string offer = t.PurchaseRound->ID;
  // Player 3 is the first player of the second table, since 3 / 3 = 1.
  auto seen = PurchaseOfferFor(*manager_, AccountID(3), "view-table-2", clock_->Now());
  ASSERT_TRUE(seen.has_value());
  // An ordered object keeps its keys as written, so comparing the dumps below also fixes the order
  // of the fields.
  const nlohmann::ordered_json want = {{"id", "view"},
                                       {"name", t.Name},
                                       {"offer", offer},
                                       {"kind", "rebuy"},
                                       {"untilMs", t.PurchaseRound->Until.UnixMilli()},
                                       {"nowMs", clock_->Now().UnixMilli()},
                                       {"amount", kEntry},
                                       {"chips", kStartingChips},
                                       {"realMoney", false},
                                       {"remaining", 2}};
  EXPECT_EQ(seen->dump(), want.dump());
  EXPECT_FALSE(PurchaseOfferFor(*manager_, AccountID(3), "view-table-1", clock_->Now()));  // not its table
  EXPECT_FALSE(PurchaseOfferFor(*manager_, AccountID(1), "view-table-1", clock_->Now()));  // not offered
  ASSERT_TRUE(Decide("view", 3, false));
  EXPECT_FALSE(PurchaseOfferFor(*manager_, AccountID(3), "view-table-2", clock_->Now()));  // answered
  EXPECT_TRUE(PurchaseOfferFor(*manager_, AccountID(0), "view-table-1", clock_->Now()));
  clock_->Advance(30s);
  EXPECT_FALSE(PurchaseOfferFor(*manager_, AccountID(0), "view-table-1", clock_->Now()));  // expired
}

TEST_F(PurchaseTest, BotsDeclineAtOnceAndNeverBuy) {
  const std::string treasury = "0x1111111111111111111111111111111111111111";
  // Gives the treasury a balance of 10,000,000 before the tournament is saved with its two bot
  // entries of 500,000 each.
  raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                         "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 10000000, 0, 0, "
                         "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                         treasury));
  constexpr int64_t kUSDC = 500000;
  SNGTournament t = RebuySNG("rmb", kUSDC);
  t.RealMoney = true;
  t.Treasury = treasury;
  t.Config.Payouts = {50, 30, 20};
  // The money rows are saved together with the players, one entry row for each. Members take
  // indexes 0 and 1 and the bots 2 and 3, which the checks below rely on.
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < 2; ++m) {
    t.Players.push_back(testing::Member(m, kUSDC));
    rows.push_back({AccountID(m), -kUSDC, "sng_entry"});
  }
  for (int b = 0; b < 2; ++b) {
    t.Players.push_back(testing::BotEntrant(IssueBot(), kUSDC));
    rows.push_back({"", -kUSDC, "sng_bot_entry"});
  }
  auto saved = Save(t, rows);
  ASSERT_TRUE(saved) << saved.error();
  SNGTournament c = Held("rmb");
  c.Status = std::string(kRunning);
  c.StartsAt = clock_->Now();
  ASSERT_TRUE(Save(c));
  // No table was set up here, so the round runs on the record alone. The bots are among the
  // offered, and their decline is recorded as the round opens, without any call to Decide.
  ASSERT_TRUE(Open("rmb", kPurchaseAddon, {0, 1, 2, 3}));
  SNGTournament open = Held("rmb");
  EXPECT_EQ(open.Players[2].PurchaseDecision, kPurchaseDecline);
  EXPECT_EQ(open.Players[3].PurchaseDecision, kPurchaseDecline);
  EXPECT_TRUE(open.Players[0].PurchaseDecision.empty());
  ASSERT_TRUE(Decide("rmb", 0, true));
  ASSERT_TRUE(Decide("rmb", 1, false));
  // Everybody has answered: the round closes before its deadline.
  ASSERT_TRUE(Tick("rmb"));
  const SNGTournament closed = Held("rmb");
  EXPECT_FALSE(closed.PurchaseRound.has_value());
  EXPECT_TRUE(closed.AddonDone);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(closed.Players[i].AddedChips, 0) << i;
  EXPECT_EQ(closed.Players[0].ExtraPaid, kUSDC);
  // Beyond their entries the bots must have moved no money.
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_money WHERE tournament_id = 'rmb' AND kind LIKE 'sng_bot_%' "
                      "AND kind <> 'sng_bot_entry'"),
            0);
  EXPECT_EQ(Rows("rmb", "sng_addon"), 1);
}

TEST_F(PurchaseTest, ARestartDuringARoundRefundsEveryRealMoneyPurchase) {
  constexpr int64_t kUSDC = 500000;
  // Gives a member's ledger as "available|committed". The last character of the query's result is
  // its row ending and is cut off.
  auto buckets = [&](int m) {
    std::string row = raw_->Query(fmt::format(
        "SELECT SUM(available_delta), SUM(committed_delta) FROM usdc_ledger WHERE account_id = '{}'", AccountID(m)));
    return row.substr(0, row.size() - 1);
  };
  SNGTournament t = RebuySNG("rmr", kUSDC);
  t.RealMoney = true;
  Running(t, 3, {0, 3000, 1500});
  ASSERT_TRUE(Open("rmr", kPurchaseRebuy, {0}));
  ASSERT_EQ(Answer(Decide("rmr", 0, true)), "ok");
  // The only player offered has answered, so this tick closes the rebuy round and makes room for
  // the add-on round.
  ASSERT_TRUE(Tick("rmr"));
  clock_->Advance(20min);
  ASSERT_TRUE(Open("rmr", kPurchaseAddon, {0, 1, 2}));
  ASSERT_EQ(Answer(Decide("rmr", 0, true)), "ok");
  ASSERT_EQ(Answer(Decide("rmr", 1, true)), "ok");
  // Player 0 has committed an entry, a rebuy and an add-on: 3 * 500,000 = 1,500,000 out of
  // 100,000,000.
  EXPECT_EQ(buckets(0), fmt::format("{}|{}", 100000000 - 3 * kUSDC, 3 * kUSDC));
  EXPECT_EQ(Escrow("rmr"), 6 * kUSDC);  // three entries, a rebuy and two add-ons

  // The process ends with the round open; the next start voids it.
  ASSERT_TRUE(Start());
  const SNGTournament voided = Held("rmr");
  EXPECT_EQ(voided.Status, kVoided);
  // The refund covers the rebuy from the round already closed as well as the add-on from the open
  // one. Refunds of three, two and one payments add up to the six held in escrow.
  EXPECT_EQ(voided.Players[0].Refund, 3 * kUSDC);
  EXPECT_EQ(voided.Players[1].Refund, 2 * kUSDC);
  EXPECT_EQ(voided.Players[2].Refund, kUSDC);
  EXPECT_EQ(Escrow("rmr"), 0);
  for (int m = 0; m < 3; ++m) EXPECT_EQ(buckets(m), "100000000|0") << m;
}

// ---- Rounds on live tables ----

TEST_F(PurchaseTest, ARoundAcrossALevelsEndPausesTheLevelClockAtEveryTable) {
  // Players 0 and 4 are busted, one at each table: table 1 seat 0 and table 2 seat 1.
  Running(RebuySNG("tick"), 6, {0, 1500, 1500, 1500, 0, 3000});
  OpenSessions("tick");
  clock_->Advance(9min + 40s);  // twenty seconds before level 1 ends
  ASSERT_TRUE(Open("tick", kPurchaseRebuy, {0, 4}));
  for (size_t table = 0; table < 2; ++table) EXPECT_EQ(Lines(Session("tick", table), kRebuyRoundNotice), 1);
  const int64_t opened = Revision("tick");

  // Open until every offer is answered or the time is up.
  ASSERT_TRUE(Tick("tick"));
  ASSERT_EQ(Answer(Decide("tick", 0, true)), "ok");
  // One second short of the deadline with player 4 still silent, so neither condition for closing
  // is met.
  clock_->Advance(29s);
  ASSERT_TRUE(Tick("tick"));
  EXPECT_EQ(Revision("tick"), opened + 1);  // the answer only
  EXPECT_TRUE(Held("tick").PurchaseRound.has_value());
  clock_->Advance(1s);
  ASSERT_TRUE(Tick("tick"));

  const SNGTournament closed = Held("tick");
  EXPECT_FALSE(closed.PurchaseRound.has_value());
  EXPECT_EQ(closed.Players[4].PurchaseDecision, kPurchaseDecline);  // silent
  EXPECT_EQ(closed.LevelPauseMs, 30'000);
  // The wall clock shows 9:40 + 0:30 = 10:10 since the start. Taking off the pause of 30 seconds
  // leaves the clock where it stood when the round opened.
  EXPECT_EQ(LevelClock(closed, clock_->Now()), 9min + 40s);
  // Only an add-on round uses up the add-on break.
  EXPECT_FALSE(closed.AddonDone);
  // The bought chips are at the table, the decliner's seat stays empty-handed.
  EXPECT_EQ(closed.Tables[0].Snapshot.Stacks[0], kStartingChips);
  EXPECT_EQ(Session("tick", 0).Table().SeatRef(0)->Stack, kStartingChips);
  EXPECT_EQ(Session("tick", 1).Table().SeatRef(1)->Stack, 0);
  const std::string bought = fmt::format("{} purchased a rebuy for 100 play chips and received 1500 tournament chips.",
                                         closed.Players[0].Name);
  EXPECT_EQ(Lines(Session("tick", 0), bought), 1);
  // A purchase is announced at the buyer's table only, while the opening and closing notices go to
  // every table.
  EXPECT_EQ(Lines(Session("tick", 1), bought), 0);
  for (size_t table = 0; table < 2; ++table) {
    harness::Session& s = Session("tick", table);
    EXPECT_EQ(Lines(s, kPurchaseBreakEnded), 1);
    // The table owes the checkpoint with the new stacks before it deals.
    EXPECT_TRUE(s.TournamentSnapshot().AwaitingSave);
    // Wall time is past level 1, play time is not: level 1 is played out.
    EXPECT_EQ(NextHandLevel(s), 1) << table;
  }
}

TEST_F(PurchaseTest, TheAddonRoundIncludesALateRegistrantAndEndsTheAddonStop) {
  Running(RebuySNG("addon"), 4, {1500, 2500, 1000, 1000});
  OpenSessions("addon");
  // A late registrant still waiting for a seat.
  SNGTournament c = Held("addon");
  SNGPlayer late = testing::Member(4, kEntry);
  late.PendingSeat = true;
  late.Stack = kStartingChips;
  // This player has no table or seat, so its purchase can only be credited to the record. Its
  // entry row is saved along with it.
  c.Players.push_back(late);
  ASSERT_TRUE(Save(c, {{AccountID(4), -kEntry, "sng_entry"}}));
  clock_->Advance(20min);
  EXPECT_TRUE(AddonDue(Held("addon"), clock_->Now()));
  ASSERT_TRUE(Open("addon", kPurchaseAddon, {0, 1, 2, 3, 4}));
  const std::string notice = "Add-on break: remaining players may buy 3000 tournament chips for 100 play chips. The "
                             "purchase is added to the prize pool.";
  EXPECT_EQ(Lines(Session("addon", 0), notice), 1);
  EXPECT_EQ(Lines(Session("addon", 1), notice), 1);
  ASSERT_EQ(Answer(Decide("addon", 4, true)), "ok");
  ASSERT_EQ(Answer(Decide("addon", 1, true)), "ok");
  for (int m : {0, 2, 3}) ASSERT_EQ(Answer(Decide("addon", m, false)), "ok");
  ASSERT_TRUE(Tick("addon"));  // all answered: closes at once

  const SNGTournament closed = Held("addon");
  EXPECT_TRUE(closed.AddonDone);
  EXPECT_FALSE(AddonDue(closed, clock_->Now()));
  // The add-on is added to the waiting player's stack, 1,500 + 3,000 = 4,500, and does not seat
  // it.
  EXPECT_EQ(closed.Players[4].Stack, kStartingChips + kAddonChips);
  EXPECT_TRUE(closed.Players[4].PendingSeat);
  EXPECT_EQ(closed.Players[1].Stack, 2500 + kAddonChips);
  // For a seated player the live table must show the same 5,500 as the record.
  EXPECT_EQ(Session("addon", 0).Table().SeatRef(1)->Stack, 2500 + kAddonChips);
  EXPECT_EQ(Rows("addon", "sng_addon"), 2);
  // The add-on stop is over: the tables deal level 3.
  EXPECT_EQ(NextHandLevel(Session("addon", 0)), 3);
}

TEST_F(PurchaseTest, AFailedSessionLeavesTheRoundOpen) {
  Running(RebuySNG("stale"), 3, {0, 3000, 1500});
  OpenSessions("stale");
  ASSERT_TRUE(Open("stale", kPurchaseRebuy, {0}));
  // The stored checkpoint no longer matches the table's hand.
  SNGTournament c = Held("stale");
  // The record now says hand 41 while the session still stands at hand 40. Accepting the offer
  // doesn't depend on the session, but closing the round does.
  c.Tables[0].Snapshot.HandNumber += 1;
  ASSERT_TRUE(Save(c));
  ASSERT_EQ(Answer(Decide("stale", 0, true)), "ok");
  const int64_t revision = Revision("stale");
  auto r = Tick("stale");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), harness::ErrPurchaseBoundary)) << r.error();
  // The failed close writes nothing, so the accepted answer and the open round both remain for a
  // later tick.
  EXPECT_EQ(Revision("stale"), revision);
  EXPECT_TRUE(Held("stale").PurchaseRound.has_value());
}

// ---- Rounds the coordinator runs ----

TEST_F(PurchaseTest, ADeclinedRebuyPlacesThePlayerAtTheNextStepWithoutASecondOffer) {
  SNGTournament t = RebuySNG("eng");
  // With the add-on switched off, any round that opens in this test is a rebuy round.
  t.Config.Purchases.AddonAfterLevel = 0;
  t.Config.Purchases.AddonChips = 0;
  Enter(t, 6);
  Pass();  // starts it and opens its table
  ASSERT_EQ(Held("eng").Status, kRunning) << ::testing::PrintToString(logs_);
  Pass();
  std::optional<size_t> busted;
  // Which hand busts somebody isn't fixed, so hands are played until an offer appears, at most 40.
  // The pass after each hand is what lets the coordinator see the bust and open the round.
  for (int hand = 0; hand < 40 && !busted; ++hand) {
    const SNGTournament now = Held("eng");
    ASSERT_FALSE(now.Tables.empty());
    ASSERT_NE(now.Tables[0].Entry, nullptr);
    ASSERT_TRUE(testing::PlayHand(*now.Tables[0].Entry->sess, *clock_)) << hand;
    Pass();
    const SNGTournament after = Held("eng");
    if (!after.PurchaseRound) continue;
    for (size_t i = 0; i < after.Players.size(); ++i) {
      // If several players hold the offer the last one is kept. Any of them will do for the checks
      // below.
      if (after.Players[i].PurchaseOffer == after.PurchaseRound->ID) busted = i;
    }
  }
  ASSERT_TRUE(busted.has_value()) << "no rebuy offered";
  const SNGTournament offered = Held("eng");
  const int64_t bustHand = offered.Players[*busted].RebuyHand;
  // The hand of the bust is recorded with the player and matches the checkpoint at which the round
  // opened.
  EXPECT_EQ(bustHand, offered.Tables[0].Snapshot.HandNumber);
  // One hand may bust two members: each holds the offer, and each declines.
  for (const auto& p : offered.Players) {
    // Skips players without this offer and those who have already answered, so that each remaining
    // one gets a single decline.
    if (p.PurchaseOffer != offered.PurchaseRound->ID || !p.PurchaseDecision.empty()) continue;
    int member = -1;
    // Decide takes a member number, so the number is looked up from the account ID. The check
    // after the loop stops the test if none of the six matches.
    for (int m = 0; m < 6; ++m) {
      if (AccountID(m) == p.AccountID) member = m;
    }
    ASSERT_GE(member, 0);
    ASSERT_EQ(Answer(Decide("eng", member, false)), "ok");
  }
  Pass();  // closes the round: the table owes the checkpoint again
  EXPECT_FALSE(Held("eng").PurchaseRound.has_value());
  Pass();  // the next step places the player instead of asking again
  const SNGTournament placed = Held("eng");
  EXPECT_FALSE(placed.PurchaseRound.has_value());
  EXPECT_GT(placed.Players[*busted].Place, 0);
  EXPECT_EQ(placed.Players[*busted].Rebuys, 0);
  EXPECT_EQ(Rows("eng", "sng_rebuy"), 0);
}


TEST_F(PurchaseTest, TheEngineOffersTheAddonToEveryPlayerWithChipsAtTheBreak) {
  SNGTournament t = RebuySNG("brk");
  // Rebuys are switched off and the add-on follows level 1, so the first break falls at 10:00 and
  // can only be the add-on's.
  t.Config.Purchases.Rebuys = 0;
  t.Config.Purchases.RebuyThroughLevel = 0;
  t.Config.Purchases.AddonAfterLevel = 1;
  Enter(t, 6);
  Pass();
  Pass();
  ASSERT_EQ(Held("brk").Status, kRunning);
  clock_->Advance(10min);  // the end of level 1: the break is due
  Pass();
  const SNGTournament open = Held("brk");
  ASSERT_TRUE(open.PurchaseRound.has_value()) << ::testing::PrintToString(logs_);
  EXPECT_EQ(open.PurchaseRound->Kind, kPurchaseAddon);
  for (const auto& p : open.Players) EXPECT_EQ(p.PurchaseOffer, open.PurchaseRound->ID) << p.Name;
  ASSERT_EQ(Answer(Decide("brk", 0, true)), "ok");
  for (int m = 1; m < 6; ++m) ASSERT_EQ(Answer(Decide("brk", m, false)), "ok");
  Pass();  // every answer is in: the round closes
  const SNGTournament closed = Held("brk");
  EXPECT_FALSE(closed.PurchaseRound.has_value());
  EXPECT_TRUE(closed.AddonDone);
  EXPECT_FALSE(AddonDue(closed, clock_->Now()));
  Pass();  // the checkpoint with the add-on is stored and the table released
  const SNGTournament after = Held("brk");
  // Six stacks of 1,500 and one add-on of 3,000 make 12,000. A total above or below that would
  // mean that the purchase was credited twice or lost when the checkpoint was stored.
  int64_t chips = 0;
  for (const auto& p : after.Players) chips += p.Stack;
  EXPECT_EQ(chips, 6 * kStartingChips + kAddonChips);  // conserved with the add-on
  EXPECT_FALSE(after.PurchaseRound.has_value());
}

}  // namespace
}  // namespace cardora::tournament
