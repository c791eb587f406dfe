/*
 * Checks the prize code from three sides: slots against precomputed cases, small hand-worked
 * tables for slots, ties and refusals, and random tournaments held to sum and ordering rules. The
 * table tests build records through the small helpers at the top, and slot results are unwrapped
 * by one helper that also reports errors. The award tests then compare the players and the money
 * rows with each other, since one call writes both. The refresh test starts from deliberately
 * stale prizes and rows to show that they are replaced.
 */
#include "tournament/prizes.h"

#include <algorithm>
#include <fstream>
#include <numeric>
#include <string>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/pcg.h"

namespace cardora::tournament {
namespace {

SNGTournament prizeRecord(std::string kind, std::vector<int64_t> configPayouts, int64_t entry) {
  SNGTournament t;
  t.ID = "prize-test";
  t.Kind = std::move(kind);
  t.Config.Payouts = std::move(configPayouts);
  t.Config.Entry = entry;
  return t;
}

SNGPlayer prizeEntrant(std::string entrantID, std::string account, bool bot = false) {
  SNGPlayer p;
  p.EntrantID = std::move(entrantID);
  p.AccountID = std::move(account);
  p.Bot = bot;
  // Starts out true so that a test can see the award set it to false.
  p.ResultAck = true;
  return p;
}

std::vector<int64_t> slotsOf(const SNGTournament& t, int64_t field) {
  auto slots = PrizeSlotsForField(t, field);
  // This failure is not fatal and the helper then returns an empty list, so a case that expects no
  // slots still fails when the call returned an error.
  EXPECT_TRUE(slots.has_value()) << (slots ? "" : slots.error().message());
  return slots ? *slots : std::vector<int64_t>{};
}

// Inputs and slots computed with Python's integers (testdata/prize_slots_cases.py).
TEST(PrizeSlots, MatchPythonIntegers) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/prize_slots_cases.jsonl");
  ASSERT_TRUE(in) << "missing prize_slots_cases.jsonl";
  std::string line;
  int cases = 0;
  // Each line of the file is parsed as one JSON object and makes one case.
  while (std::getline(in, line)) {
    const auto c = nlohmann::json::parse(line);
    SCOPED_TRACE(c["name"].get<std::string>());
    SNGTournament t = prizeRecord(c["kind"], c["configPayouts"].get<std::vector<int64_t>>(), c["entry"]);
    t.PayoutMode = c["payoutMode"];
    t.Payouts = c["payouts"].get<std::vector<int64_t>>();
    t.Guarantee = c["guarantee"];
    t.PaidPlacesFirstTable = c["paidFirst"];
    t.PaidPlacesExtraTable = c["paidExtra"];
    for (int64_t extra : c["extraPaid"]) {
      // These players exist only to carry extras into the pool; their number need not match the
      // case's field, which is passed separately.
      t.Players.emplace_back().ExtraPaid = extra;
    }
    const std::vector<int64_t> slots = slotsOf(t, c["field"]);
    // Fatal on a mismatch, because the loop below indexes `slots` without a bounds check.
    ASSERT_EQ(std::ssize(slots), c["count"].get<int64_t>());
    // Expected amounts are keyed by slot index, so a case can list just some of its slots; the
    // count above and the sum below still cover the whole list.
    for (const auto& [index, amount] : c["slots"].items()) {
      EXPECT_EQ(slots[std::stoul(index)], amount.get<int64_t>()) << "slot " << index;
    }
    if (!slots.empty()) {
      // Adding in 128 bits keeps the check itself from overflowing when the slots are wrong and
      // the pool is near the 64-bit limit.
      EXPECT_EQ(std::accumulate(slots.begin(), slots.end(), __int128{0}), __int128{c["pool"].get<int64_t>()});
    }
    ++cases;
  }
  // Without this an empty case file would pass, having checked nothing.
  EXPECT_GT(cases, 0);
}

TEST(PrizeSlots, EdgeCases) {
  struct Case {
    const char* name;
    SNGTournament t;
    int64_t field;
    std::vector<int64_t> want;
  };
  // Takes the record by value, so each variant is a changed copy and the shared `mtt` and `don`
  // records stay as they are.
  auto with = [](SNGTournament t, auto change) {
    change(t);
    return t;
  };
  // With these settings 9 players make one extra table, hence 3 + 1 = 4 places, and the pool of
  // 900 splits 40/30/20/10 into 360, 270, 180 and 90. Six players make no extra table and pay 3
  // places.
  const SNGTournament mtt = with(prizeRecord("mtt", {}, 100), [](SNGTournament& t) {
    t.PaidPlacesFirstTable = 3;
    t.PaidPlacesExtraTable = 1;
  });
  // The 50/50 weights would give two slots, so the five slots expected for 10 players also show
  // that this mode ignores the weights.
  const SNGTournament don =
      with(prizeRecord("sng", {50, 50}, 100), [](SNGTournament& t) { t.PayoutMode = "double_or_nothing"; });
  const Case cases[] = {
      {"9-player mtt pays 40/30/20/10", mtt, 9, {360, 270, 180, 90}},
      {"6-player mtt pays the first table's 3", mtt, 6, {300, 180, 120}},
      {"heads-up mtt pays one slot", mtt, 2, {200}},
      {"pool 1000 over 50/30/20", prizeRecord("sng", {50, 30, 20}, 100), 10, {500, 300, 200}},
      {"pool 1001: the rest goes first",
       with(prizeRecord("sng", {50, 30, 20}, 100), [](SNGTournament& t) { t.Guarantee = 1001; }), 10, {501, 300, 200}},
      {"double or nothing 10 players", don, 10, {200, 200, 200, 200, 200}},
      {"double or nothing guarantee 1002", with(don, [](SNGTournament& t) { t.Guarantee = 1002; }), 10,
       {202, 200, 200, 200, 200}},
      {"double or nothing odd field", don, 9, {}},
      {"double or nothing field of 1", don, 1, {}},
      {"field 0", prizeRecord("sng", {60, 40}, 100), 0, {}},
      {"no weights", prizeRecord("sng", {}, 100), 6, {}},
      {"a zero weight pays nothing, its rest goes first", prizeRecord("sng", {1, 1, 0}, 100), 1, {50, 50, 0}},
      {"record payouts before settings", with(prizeRecord("sng", {60, 40}, 10), [](SNGTournament& t) {
         // Six entries of 10 make 60, and the single record weight sends it all to first place;
         // the settings' 60/40 would have given 36 and 24.
         t.Payouts = {100};
       }), 6, {60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slotsOf(c.t, c.field), c.want);
  }
}

TEST(PrizeSlots, RefusesPoolsAndWeightsOutOfRange) {
  // Two such entries would still fit in 64 bits; the third takes the pool past the limit.
  SNGTournament big = prizeRecord("sng", {60, 40}, INT64_MAX / 2);
  EXPECT_TRUE(base::Is(PrizeSlotsForField(big, 3).error(), kPrizePoolOutOfRange));
  SNGTournament negative = prizeRecord("sng", {60, 40}, -5);
  // The pool is the larger of the two amounts, so the guarantee has to be negative as well: here
  // -1 beats the collected -15, and the pool stays below zero.
  negative.Guarantee = -1;
  EXPECT_TRUE(base::Is(PrizeSlotsForField(negative, 3).error(), kPrizePoolOutOfRange));
  // The pool of 300 is valid here, so the refusal comes from the weights.
  SNGTournament zeroSum = prizeRecord("sng", {0, 0}, 100);
  EXPECT_TRUE(base::Is(PrizeSlotsForField(zeroSum, 3).error(), kBadPayoutWeights));
  // These weights add up to a positive 100, so only the check on each single weight can refuse
  // them.
  SNGTournament negativeWeight = prizeRecord("sng", {70, -10, 40}, 100);
  EXPECT_TRUE(base::Is(PrizeSlotsForField(negativeWeight, 3).error(), kBadPayoutWeights));
}

TEST(AwardTournamentGroup, SharesTheSlotsItCovers) {
  struct Case {
    const char* name;
    std::vector<int64_t> slots;
    std::vector<size_t> group;
    int64_t place;
    std::vector<int64_t> prizes;  // by player index, for the group's members
    size_t rows;
  };
  // Entrant ids by index: "b", "a", "c", "B" (byte order: B < a < b < c).
  const Case cases[] = {
      {"tie for 3rd over 200 + 100", {500, 300, 200, 100}, {0, 1}, 3, {150, 150}, 2},
      {"301 gives the lower EntrantID one more", {500, 300, 200, 101}, {0, 1}, 3, {150, 151}, 2},
      {"byte order puts upper case first", {500, 300, 200, 101}, {3, 0}, 3, {150, 0, 0, 151}, 2},
      {"tie straddling the last paid place", {400, 300, 200, 100}, {0, 2}, 4, {50, 0, 50}, 2},
      {"three share 100 + 0 + 0", {300, 100}, {2, 0, 1}, 2, {33, 34, 33}, 3},
      {"places beyond the slots pay nothing", {300, 100}, {0, 1}, 3, {0, 0}, 0},
      {"a single winner", {900}, {2}, 1, {0, 0, 900}, 1},
  };
  // The three-way tie at place 2 shows both rules at once: only 100 is left to share, 100 / 3 is
  // 33 with a rest of 1, and the odd unit goes to "a" at index 1, although the group lists index 2
  // first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SNGTournament t;
    t.Players = {prizeEntrant("b", "acct-b"), prizeEntrant("a", "acct-a"), prizeEntrant("c", "", true),
                 prizeEntrant("B", "acct-B")};
    std::vector<store::TournamentMoney> money;
    ASSERT_TRUE(AwardTournamentGroup(t, c.group, c.place, c.slots, money).has_value());
    // Only group members are looked up, since `prizes` may end at the highest index in the group.
    for (size_t i : c.group) {
      EXPECT_EQ(t.Players[i].Place, c.place);
      EXPECT_EQ(t.Players[i].Prize, c.prizes[i]) << "player " << i;
      EXPECT_TRUE(t.Players[i].StartAck);
      EXPECT_FALSE(t.Players[i].ResultAck);
    }
    ASSERT_EQ(money.size(), c.rows);
    for (const store::TournamentMoney& row : money) {
      // The accounts of the four players differ, so a row's account identifies the player it pays.
      const auto who = std::ranges::find(t.Players, row.AccountID, &SNGPlayer::AccountID);
      ASSERT_NE(who, t.Players.end());
      EXPECT_EQ(row.Amount, who->Prize);
      EXPECT_EQ(row.Kind, who->Bot ? "sng_bot_prize" : "sng_prize");
      EXPECT_GT(row.Amount, 0);
    }
  }
}

TEST(AwardTournamentGroup, RefusesBadGroupsUnchanged) {
  SNGTournament t;
  t.Players = {prizeEntrant("a", "x"), prizeEntrant("b", "y")};
  const SNGTournament before = t;
  const std::vector<int64_t> slots = {100, 50};
  std::vector<store::TournamentMoney> money;
  // In order: an empty group, a repeated index, an index one past the two players, and a place
  // below 1.
  const std::vector<std::pair<std::vector<size_t>, int64_t>> bad = {{{}, 1}, {{0, 0}, 1}, {{2}, 1}, {{0}, 0}};
  for (const auto& [group, place] : bad) {
    auto r = AwardTournamentGroup(t, group, place, slots, money);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(base::Is(r.error(), kBadPlaceGroup));
  }
  // Comparing whole players catches a write to any compared field made before the refusal.
  EXPECT_EQ(t.Players, before.Players);
  EXPECT_TRUE(money.empty());
}

TEST(RefreshPurchasePrizes, AwardsEveryPlaceFromTheFinalPool) {
  // Six players, 100 each, two rebuys of 100: pool 800 over 50/30/20.
  SNGTournament t = prizeRecord("sng", {50, 30, 20}, 100);
  const char* ids[] = {"f", "e", "d", "c", "b", "a"};
  // Two players share place 3, so the next place used is 5; the last player has no place yet.
  const int64_t places[] = {1, 2, 3, 3, 5, 0};
  for (int i = 0; i < 6; ++i) {
    SNGPlayer p = prizeEntrant(ids[i], std::string("acct-") + ids[i]);
    p.Place = places[i];
    p.Prize = 999;  // stale, from the pool before the rebuys
    t.Players.push_back(p);
  }
  // The extras enter the pool through the player: 6 x 100 + 200 = 800.
  t.Players[1].ExtraPaid = 200;
  // A leftover row, to show that the refresh empties the list before it appends.
  std::vector<store::TournamentMoney> money = {{"stale", 1, "sng_prize"}};
  ASSERT_TRUE(RefreshPurchasePrizes(t, money).has_value());
  // 400 / 240 / (160 + 0) shared by "c" and "d".
  const std::vector<int64_t> want = {400, 240, 80, 80, 0, 999};
  for (size_t i = 0; i < t.Players.size(); ++i) {
    EXPECT_EQ(t.Players[i].Prize, want[i]) << ids[i];
    // Every entrant starts with ResultAck true and an award clears it, so it stays true only for
    // the player without a place.
    EXPECT_EQ(t.Players[i].ResultAck, t.Players[i].Place == 0) << ids[i];
  }
  // Five players have a place but only four rows appear: "b" at place 5 lies beyond the three
  // slots, and a prize of 0 adds no row.
  ASSERT_EQ(money.size(), 4u);
  EXPECT_EQ(money[0], (store::TournamentMoney{"acct-f", 400, "sng_prize"}));

  // The same outcome whatever order the players (and so the groups) come in.
  SNGTournament reversed = t;
  std::ranges::reverse(reversed.Players);
  std::vector<store::TournamentMoney> again;
  // `reversed` was copied after the first refresh, so this also shows that refreshing an already
  // awarded record changes nothing: the pool is built from entries, extras and the guarantee, not
  // from earlier prizes.
  ASSERT_TRUE(RefreshPurchasePrizes(reversed, again).has_value());
  for (const SNGPlayer& p : reversed.Players) {
    EXPECT_EQ(p.Prize, std::ranges::find(t.Players, p.EntrantID, &SNGPlayer::EntrantID)->Prize) << p.EntrantID;
  }
  auto byAccount = [](std::vector<store::TournamentMoney> rows) {
    std::ranges::sort(rows, {}, &store::TournamentMoney::AccountID);
    return rows;
  };
  EXPECT_EQ(byAccount(again), byAccount(money));
}

// Over random tournaments: slots add up to the pool and are never negative;
// when every player is placed in random tie groups the awards add up to the
// slots of places 1 .. field (the pool when no slot lies beyond the field),
// no award is negative, and within a group the prizes differ by at most one,
// the larger ones first in EntrantID order.
TEST(PrizeProperty, SlotsAndAwardsKeepThePool) {
  // Fixed starting values, so a failing round reported by the trace can be run again.
  base::Pcg rng(69, 118);
  for (int round = 0; round < 400; ++round) {
    SNGTournament t;
    t.Kind = rng.Below(2) ? "mtt" : "sng";
    t.PayoutMode = rng.Below(6) == 0 ? "double_or_nothing" : "";
    t.Config.Entry = static_cast<int64_t>(rng.Below(1'000'000));
    // The guarantee stays below 2^62 and the collected money far below that, so the pool always
    // fits and the fatal check on it further down is justified.
    t.Guarantee = rng.Below(4) == 0 ? static_cast<int64_t>(rng.Below(uint64_t{1} << 62)) : 0;
    t.PaidPlacesFirstTable = static_cast<int64_t>(rng.Below(10));
    t.PaidPlacesExtraTable = static_cast<int64_t>(rng.Below(5));
    const int weights = static_cast<int>(rng.Below(12));
    for (int i = 0; i < weights; ++i) t.Config.Payouts.push_back(static_cast<int64_t>(rng.Below(1000)));
    // Random weights could all come out as 0, which would be refused as bad weights; one more on
    // the first keeps the sum positive.
    if (!t.Config.Payouts.empty()) t.Config.Payouts[0] += 1;
    // About one round in four draws a field of up to 1000, the others up to 40, so small fields
    // with few paid places stay common.
    const int64_t field = 1 + static_cast<int64_t>(rng.Below(rng.Below(4) == 0 ? 1000 : 40));
    for (int64_t i = 0; i < field; ++i) {
      SNGPlayer& p = t.Players.emplace_back();
      p.EntrantID = fmt::format("{:016x}", rng.Next());
      p.AccountID = fmt::format("acct-{}", i);
      p.ExtraPaid = rng.Below(5) == 0 ? static_cast<int64_t>(rng.Below(10'000)) : 0;
    }
    SCOPED_TRACE(fmt::format("round {} kind {} field {}", round, t.Kind, field));
    auto pool = PrizePool(t, field);
    ASSERT_TRUE(pool.has_value());
    const std::vector<int64_t> slots = slotsOf(t, field);
    if (!slots.empty()) {
      EXPECT_EQ(std::accumulate(slots.begin(), slots.end(), int64_t{0}), *pool);
    }
    EXPECT_TRUE(std::ranges::all_of(slots, [](int64_t s) { return s >= 0; }));

    std::vector<size_t> order(t.Players.size());
    std::iota(order.begin(), order.end(), 0);
    rng.Shuffle(std::span(order));
    std::vector<store::TournamentMoney> money;
    for (size_t at = 0; at < order.size();) {
      // Mostly single finishers, with ties of up to 5 in about a third of the draws; the cap keeps
      // the last group within the players left.
      const size_t size = std::min<size_t>(1 + rng.Below(rng.Below(3) == 0 ? 5 : 1), order.size() - at);
      std::vector<size_t> group(order.begin() + static_cast<ptrdiff_t>(at),
                                order.begin() + static_cast<ptrdiff_t>(at + size));
      // A group starting at `at` takes place `at` + 1 and the next one starts after its size: a
      // three-way tie for 1st is followed by place 4. Each place is thus covered exactly once.
      ASSERT_TRUE(AwardTournamentGroup(t, group, static_cast<int64_t>(at) + 1, slots, money).has_value());
      std::ranges::sort(group, {}, [&](size_t i) -> const std::string& { return t.Players[i].EntrantID; });
      for (size_t g = 1; g < group.size(); ++g) {
        const int64_t before = t.Players[group[g - 1]].Prize, here = t.Players[group[g]].Prize;
        // Neighbours in EntrantID order may be equal or drop by one, but never rise.
        EXPECT_TRUE(before == here || before == here + 1);
      }
      // The pairwise check alone would let 5, 4, 3 through; comparing the ends limits the whole
      // group to a single drop.
      EXPECT_LE(t.Players[group.front()].Prize - t.Players[group.back()].Prize, 1);
      at += size;
    }
    int64_t awarded = 0;
    for (const SNGPlayer& p : t.Players) {
      EXPECT_GE(p.Prize, 0);
      awarded += p.Prize;
    }
    int64_t rows = 0;
    for (const auto& row : money) rows += row.Amount;
    // The places 1 .. field are all awarded: they cover the first `field` slots.
    const auto covered = std::min<size_t>(slots.size(), static_cast<size_t>(field));
    // Weights from the settings are not cut to the field, so 11 weights with 3 players leave 8
    // slots that nobody covers, and the awards then add up to the first 3 only.
    EXPECT_EQ(awarded, std::accumulate(slots.begin(), slots.begin() + static_cast<ptrdiff_t>(covered), int64_t{0}));
    if (std::ssize(slots) <= field && !slots.empty()) {
      EXPECT_EQ(awarded, *pool);
    }
    // Zero prizes leave no row, yet the row total must still match the players' prizes.
    EXPECT_EQ(rows, awarded);
  }
}

}  // namespace
}  // namespace cardora::tournament
