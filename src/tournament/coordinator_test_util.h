// A stand-in for the tables and the manager around the coordinator's step:
// tables that deal hands moving chips at random between their seats (never
// creating or losing any), a record store that keeps the money rows, plan
// application and purchase rounds that behave as the manager's do. Every
// random choice comes from one seeded generator.
#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"
#include "tournament/coordinator.h"
#include "tournament/prizes.h"
#include "tournament/record_json.h"
#include "tournament/seat_draw.h"

namespace cardora::tournament::testing {

// A tournament table as the step sees it.
struct FakeTable {
  // All three are indexed by seat number; a stack of 0 is an empty or busted seat. starts is the
  // copy of stacks taken when a hand begins, which Snapshot reports as StartStacks.
  std::vector<int64_t> stacks, banks, starts;
  int64_t hand = 0;
  uint64_t order = 0;
  int64_t level = 1;
  int64_t button = 0;
  bool inHand = false;
  // Set when a hand ends or a purchase round closes, and cleared by Acknowledge. Until then
  // PlayRound deals nothing here, so a table plays at most one hand per acknowledgement.
  bool awaiting = false;
  bool held = false;
  bool waiting = false;
  bool finished = false;
  std::set<int64_t> away;
};

// Keeps two views of one tournament: t is the saved record, tables the live play. PlayRound moves
// the tables ahead of the record, the coordinator reads them through Snapshot and stores its
// result with Save, and ApplyPlan writes the record's seats and stacks back to the tables and
// releases them.
class FakeWorld final : public CoordinatorPort {
 public:
  explicit FakeWorld(uint64_t seed) : pcg_(seed, 0x9e3779b97f4a7c15ULL), draw_(pcg_) {}

  // ---- The record ----
  SNGTournament t;
  std::vector<store::TournamentMoney> rows;  // every money row saved
  std::map<std::string, FakeTable> tables;
  std::vector<std::string> announced;
  std::vector<std::string> popups;
  int saves = 0;
  int roundsOpened = 0;
  bool addonDue = false;
  double acceptRate = 0.5;
  // Makes Save fail before it touches t, rows or the counters, so a test can check that a failed
  // step leaves the record as it was.
  bool failSave = false;

  base::Pcg& pcg() { return pcg_; }

  // Starts t (registering, players entered) as the manager does.
  base::Result<void> Start(base::Time now) {
    // Seating works on a copy, so a failure leaves t as it was. The save comes before ApplyPlan
    // because the tables are built from the stored plan.
    SNGTournament c = CloneSNG(t);
    PrepareCoordinatedStart(c, now, 30000);
    if (auto r = PlanTournamentSeating(c, true, draw_, now); !r) return r;
    if (auto r = Save(std::move(c), {}); !r) return r;
    return ApplyPlan(t);
  }

  // Every table not held deals or finishes a hand; a running hand always
  // ends (a hold stops the next deal only). bustRate: the chance that the
  // loser of a hand loses everything.
  void PlayRound(base::Pcg& rng, double dealRate = 0.8, double bustRate = 0.3) {
    for (auto& [id, f] : tables) {
      if (f.finished) continue;
      if (f.inHand) {
        finishHand(f, rng, bustRate);
        continue;
      }
      if (f.held || f.awaiting) continue;
      int64_t seated = 0;
      for (int64_t s : f.stacks) seated += s > 0 ? 1 : 0;
      // The random number is drawn only when two seats have chips, so the sequence of draws
      // depends on the state of the tables.
      if (seated < 2 || rng.Float64() >= dealRate) continue;
      f.inHand = true;
      f.starts = f.stacks;
    }
  }

  // A latecomer enters as registration does.
  void LateEntry(int n) {
    SNGTournament c = CloneSNG(t);
    for (auto& other : c.Players) {
      // The newcomer is still playing and so ranks above everyone already out: 9th of 9 becomes
      // 10th of 10.
      if (other.Place > 0) ++other.Place;
    }
    SNGPlayer p;
    p.AccountID = fmt::format("late-{}", n);
    p.Name = p.AccountID;
    // Zero-padded so that text order is number order (L00000009 before L00000010); ChipEquity
    // breaks ties by comparing EntrantID as text.
    p.EntrantID = fmt::format("L{:08d}", n);
    p.PendingSeat = true;
    p.Stack = c.Config.StartingChips;
    p.EntryPaid = c.Config.Entry;
    p.Bank = 30000;
    c.Players.push_back(p);
    // ASSERT_TRUE returns from this function only; the calling test runs on after a failed save.
    ASSERT_TRUE(Save(std::move(c), {}));
  }

  // ---- CoordinatorPort ----
  bool Live(const TableState& table) override { return tables.contains(table.ID); }
  // at() throws for an unknown id, so the table must be one that Live reports.
  harness::TournamentSnapshot Snapshot(const TableState& table) override {
    const FakeTable& f = tables.at(table.ID);
    harness::TournamentSnapshot s;
    s.HandNumber = f.hand;
    s.CompletedOrder = f.order;
    s.Button = f.button;
    s.Stacks = f.stacks;
    s.Banks = f.banks;
    s.StartStacks = f.starts;
    s.Level = f.level;
    s.AwaitingSave = f.awaiting;
    s.AtBoundary = !f.inHand;
    s.Finished = f.finished;
    return s;
  }
  void Hold(const TableState& table) override { tables.at(table.ID).held = true; }
  void SetWaiting(const TableState& table, bool waiting) override { tables.at(table.ID).waiting = waiting; }
  bool Away(const TableState& table, int64_t seat) override { return tables.at(table.ID).away.contains(seat); }
  void Acknowledge(const TableState& table, int64_t handNumber) override {
    FakeTable& f = tables.at(table.ID);
    // An acknowledgement of an older hand is ignored: with the table at hand 12, one for hand 11
    // leaves it held.
    if (handNumber != f.hand) return;
    f.awaiting = f.held = f.waiting = false;
  }
  void AnnouncePlaced(const SNGTournament& saved, std::span<const size_t> placed) override {
    for (size_t i : placed) {
      announced.push_back(PlacementLine(saved, saved.Players[i]));
      if (saved.Players[i].Stack == 0) popups.push_back(fmt::format("eliminated:{}:{}", saved.ID, i));
    }
  }
  base::Result<void> Save(SNGTournament copy, std::vector<store::TournamentMoney> money) override {
    if (failSave) return base::Fail("store: disk full");
    // The manager's save pays the prizes of a tournament that sells chips
    // with the finish only.
    if (OffersPurchases(copy) && copy.Status != kFinished) {
      // Rows of other kinds are still stored. Prize is zeroed together with the dropped rows, so
      // the record shows no award that no row paid.
      std::erase_if(money, [](const store::TournamentMoney& m) { return m.Kind == "sng_prize"; });
      for (auto& p : copy.Players) p.Prize = 0;
    }
    rows.insert(rows.end(), money.begin(), money.end());
    ++copy.Revision;
    ++saves;
    t = std::move(copy);
    return {};
  }
  // Points at t itself, so the next successful Save changes what the caller sees through it.
  const SNGTournament* Saved(std::string_view id) override { return id == t.ID ? &t : nullptr; }
  base::Result<void> ApplyPlan(const SNGTournament& plan) override {
    const int64_t seats = TableSeats(plan);
    for (const auto& table : plan.Tables) {
      if (!table.RetiredAt.IsZero()) {
        if (auto it = tables.find(table.ID); it != tables.end()) it->second.finished = true;
        continue;
      }
      FakeTable& f = tables[table.ID];
      if (f.inHand) return base::Fail("tournament seating requires a coordinated hand boundary");
      // Every live table is emptied before anyone is seated, so a player who moved leaves nothing
      // behind in the old seat.
      f.stacks.assign(static_cast<size_t>(seats), 0);
      f.banks.assign(static_cast<size_t>(seats), 0);
      f.button = table.Snapshot.Button;
      // The hand number never goes back: a table at 12 stays at 12 when the plan's snapshot says
      // 10.
      f.hand = std::max(f.hand, table.Snapshot.HandNumber);
    }
    for (const auto& p : plan.Players) {
      // In a finished tournament the winner has a place and still holds chips, so only the stack
      // is tested then.
      const bool sits = plan.Status == kFinished ? p.Stack > 0 : p.Place == 0 && p.Stack > 0;
      if (!sits || p.TableID.empty()) continue;
      FakeTable& f = tables.at(p.TableID);
      EXPECT_EQ(f.stacks.at(static_cast<size_t>(p.Seat)), 0) << "two players on " << p.TableID << " seat " << p.Seat;
      f.stacks.at(static_cast<size_t>(p.Seat)) = p.Stack;
      f.banks.at(static_cast<size_t>(p.Seat)) = p.Bank;
    }
    // plan may be t itself, as in Start, and Save replaces t; so plan is not read after the save.
    // The tables are released last, and stay held if the save fails.
    SNGTournament c = CloneSNG(plan);
    c.SeatingPending = false;
    if (auto r = Save(std::move(c), {}); !r) return r;
    for (const auto& table : t.Tables) {
      if (table.RetiredAt.IsZero()) Acknowledge(table, tables.at(table.ID).hand);
    }
    return {};
  }
  base::Result<void> FinishSessions(const SNGTournament& done) override {
    for (const auto& table : done.Tables) {
      if (auto it = tables.find(table.ID); it != tables.end()) it->second.finished = true;
    }
    return {};
  }
  base::Result<void> OpenPurchaseRound(SNGTournament& copy, std::string_view kind,
                                       std::span<const size_t> players) override {
    ++roundsOpened;
    TournamentPurchaseRound round;
    round.ID = fmt::format("round-{}", roundsOpened);
    round.Kind = std::string(kind);
    // With 1500 starting chips a rebuy gives 1500 and an add-on 3000.
    round.Chips = kind == "rebuy" ? copy.Config.StartingChips : 2 * copy.Config.StartingChips;
    for (size_t i : players) {
      SNGPlayer& p = copy.Players[i];
      p.PurchaseOffer = round.ID;
      p.PurchaseDecision.clear();
      if (kind == "rebuy") {
        for (const auto& table : copy.Tables) {
          if (table.ID == p.TableID) p.RebuyHand = table.Snapshot.HandNumber;
        }
      }
    }
    copy.PurchaseRound = round;
    return Save(CloneSNG(copy), {});
  }
  // Settles the whole round in one call; open must have a PurchaseRound. Bots decline without
  // using a random number.
  base::Result<void> TickPurchaseRound(const SNGTournament& open) override {
    SNGTournament c = CloneSNG(open);
    const TournamentPurchaseRound round = *c.PurchaseRound;
    for (auto& p : c.Players) {
      if (p.PurchaseOffer != round.ID || !p.PurchaseDecision.empty()) continue;
      const bool accept = !p.Bot && pcg_.Float64() < acceptRate;
      p.PurchaseDecision = accept ? "accept" : "decline";
      if (!accept) continue;
      p.ExtraPaid += c.Config.Entry;
      // AddedChips grows with Stack, because the chips held must equal the starting chips plus
      // AddedChips of the whole field, as SettledDealState checks.
      p.AddedChips += round.Chips;
      p.Stack += round.Chips;
      if (round.Kind == "rebuy") {
        ++p.Rebuys;
      } else {
        ++p.Addons;
      }
    }
    if (round.Kind == "addon") c.AddonDone = true;
    for (const auto& table : c.Tables) {
      if (!table.RetiredAt.IsZero() || !tables.contains(table.ID)) continue;
      FakeTable& f = tables.at(table.ID);
      for (const auto& p : c.Players) {
        if (p.Place == 0 && p.TableID == table.ID) f.stacks.at(static_cast<size_t>(p.Seat)) = p.Stack;
      }
      // The tables now show the bought chips but stay stopped until they are acknowledged.
      f.awaiting = f.held = true;
    }
    c.PurchaseRound.reset();
    return Save(std::move(c), {});
  }
  bool AddonDue(const SNGTournament& s) override {
    // TickPurchaseRound sets AddonDone, so the add-on comes due for one round only.
    return addonDue && s.Config.Purchases.AddonAfterLevel > 0 && !s.AddonDone;
  }
  std::string TableName(const SNGTournament& s, std::string_view tableID) override {
    for (const auto& table : s.Tables) {
      if (table.ID == tableID) return fmt::format("{} Table {}", s.Name, table.Number);
    }
    return s.Name;
  }
  DrawSource& Draw() override { return draw_; }

 private:
  void finishHand(FakeTable& f, base::Pcg& rng, double bustRate) {
    f.inHand = false;
    std::vector<size_t> in;
    for (size_t s = 0; s < f.stacks.size(); ++s) {
      if (f.stacks[s] > 0) in.push_back(s);
    }
    ++f.hand;
    // One counter serves all tables, so hands finished at different tables have a strict order and
    // busts can be ranked by it.
    f.order = ++nextOrder_;
    f.awaiting = true;
    // Hands 1 to 24 are level 1, hand 25 starts level 2.
    f.level = 1 + f.hand / 25;
    if (in.size() < 2) return;
    // One to three losers pay one winner.
    const size_t w = in[rng.Below(in.size())];
    const size_t losers = 1 + rng.Below(std::min<size_t>(3, in.size() - 1));
    for (size_t k = 0; k < losers; ++k) {
      size_t l = in[rng.Below(in.size())];
      // A draw that hits the winner or a seat already broke is skipped, so fewer seats may pay
      // than were drawn.
      if (l == w || f.stacks[l] == 0) continue;
      // A loser who is not busted outright pays from 1 up to half the stack: 1 to 50 out of 100.
      // max keeps the bound at 1 for a stack of 1, which then goes whole.
      const int64_t amount =
          rng.Float64() < bustRate ? f.stacks[l] : 1 + rng.IntBelow(std::max<int64_t>(1, f.stacks[l] / 2));
      f.stacks[l] -= amount;
      f.stacks[w] += amount;
    }
    f.button = in[rng.Below(in.size())];
  }

  // Must stay declared before draw_, which is constructed from it: members are initialised in
  // declaration order.
  base::Pcg pcg_;
  PcgDrawSource draw_;
  uint64_t nextOrder_ = 0;
};

}  // namespace cardora::tournament::testing
