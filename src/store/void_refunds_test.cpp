// A void refunds what the tournament's pool still holds: the share rule on
// its own (property test) and on a real file, where a prize already paid
// leaves the pool short of the stakes.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/store.h"
#include "store/tournament_test_util.h"

namespace cardora::store {
namespace {

using testing::AccountID;
using testing::Doc;
using testing::Record;
using testing::TournamentFixture;
using json = nlohmann::ordered_json;

TEST(VoidRefunds, SharesThePoolByStake) {
  struct Case {
    const char* name;
    std::vector<int64_t> stakes;
    int64_t pool;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {"pool covers the stakes", {100, 80, 5}, 185, {100, 80, 5}},
      {"pool beyond the stakes", {100, 80}, 500, {100, 80}},
      {"six entries after a paid third prize", {500, 500, 500, 500, 500, 500}, 2400, {400, 400, 400, 400, 400, 400}},
      {"rest one unit each in order", {1, 1, 1}, 2, {1, 1, 0}},
      {"rest skips nothing owed", {0, 3, 3}, 5, {0, 3, 2}},
      {"empty pool", {100, 80}, 0, {0, 0}},
      {"negative pool", {100}, -5, {0}},
      {"no stakes", {}, 100, {}},
      {"large stakes do not overflow",
       {INT64_MAX / 2, INT64_MAX / 2},
       INT64_MAX / 2,
       {INT64_MAX / 4 + 1, INT64_MAX / 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoidRefunds(c.stakes, c.pool), c.want) << c.name;
  }
}

// Random stakes and pools (fixed seed): the refunds add up to
// min(pool, sum of stakes), none exceeds its stake, none is negative.
TEST(VoidRefunds, PropertiesHoldForRandomPools) {
  std::mt19937_64 rng(68);
  for (int round = 0; round < 20000; ++round) {
    const size_t n = rng() % 12;
    const int64_t scale = round % 3 == 0 ? int64_t{1} << 60 : 1000;
    std::vector<int64_t> stakes(n);
    __int128 sum = 0;
    for (auto& s : stakes) {
      s = static_cast<int64_t>(rng() % static_cast<uint64_t>(scale / 8 + 1));
      sum += s;
    }
    const int64_t pool = static_cast<int64_t>(rng() % static_cast<uint64_t>(scale)) - scale / 10;
    const auto refunds = VoidRefunds(stakes, pool);
    ASSERT_EQ(refunds.size(), n);
    __int128 paid = 0;
    for (size_t i = 0; i < n; ++i) {
      ASSERT_GE(refunds[i], 0) << round;
      ASSERT_LE(refunds[i], stakes[i]) << round;
      paid += refunds[i];
    }
    const __int128 want = pool <= 0 ? 0 : std::min<__int128>(pool, sum);
    ASSERT_TRUE(paid == want) << round;
  }
}

class VoidShortPoolTest : public TournamentFixture {
 protected:
  // Play chips of every member plus what the tournament's escrow holds.
  int64_t MoneyInPlay(const std::string& id) {
    return raw().Int("SELECT COALESCE(SUM(amount), 0) FROM ledger") -
           raw().Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}' "
                                 "AND kind NOT LIKE 'sng_house_overlay%'",
                                 id));
  }
  int64_t Escrow(const std::string& id) {
    return -raw().Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}'", id));
  }
};

// A 6-max 50/30/20 sit-and-go paid its third place 600 before a restart
// voided it: the 2,400 left go back 400 to each of the six.
TEST_F(VoidShortPoolTest, PaidPrizeLeavesEachEntrantItsShare) {
  const std::string id = "short1";
  std::vector<TournamentMoney> entries;
  for (int m = 0; m < 6; ++m) {
    SetChips(m, 500);
    entries.push_back({AccountID(m), -500, "sng_entry"});
  }
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", Doc()), 0, entries));
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", Doc()), 1, {{AccountID(5), 600, "sng_prize"}}));
  const int64_t before = MoneyInPlay(id);
  ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", Doc()), 2));
  EXPECT_EQ(raw().Query("SELECT account_id, amount FROM sng_money WHERE kind = 'sng_refund' ORDER BY 1"),
            "acc_0|400\nacc_1|400\nacc_2|400\nacc_3|400\nacc_4|400\nacc_5|400\n");
  EXPECT_EQ(Escrow(id), 0);
  EXPECT_EQ(MoneyInPlay(id), before);
  EXPECT_EQ(*store().Balance(AccountID(5)), 1000);
}

// A play-money guarantee whose overlay paid most of a prize: the club gets
// back only what the pool still holds, and the stakes nothing.
TEST_F(VoidShortPoolTest, OverlayRefundIsCappedAtTheEscrow) {
  const std::string id = "short2";
  json doc = Doc();
  doc["guarantee"] = 1000;
  SetChips(0, 100);
  SetChips(1, 100);
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0,
                                     {{AccountID(0), -100, "sng_entry"}, {AccountID(1), -100, "sng_entry"}}));
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 1, {}));
  EXPECT_EQ(Escrow(id), 1000);
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 2, {{AccountID(0), 950, "sng_prize"}}));
  ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", doc), 3));
  EXPECT_EQ(Escrow(id), 0);
  EXPECT_EQ(raw().Query("SELECT amount, kind FROM sng_money WHERE amount > 0 AND kind <> 'sng_prize' ORDER BY id"),
            "50|sng_house_overlay_refund\n");
}

// Real money: a prize row stored before the void (an older save) no longer
// fails the void; the part of each stake not refunded leaves the committed
// bucket, the members' and the club bots' alike.
TEST_F(VoidShortPoolTest, RealMoneyPrizeRowVoidsToZero) {
  const std::string id = "short3";
  Fund(0, 100000);
  Fund(1, 100000);
  raw().Exec("INSERT INTO bot_transfer_recipients VALUES ('Robo', 'bot:k0', 'x')");
  raw().Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                         "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 1000000, 0, 0, "
                         "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                         testing::kTreasury));
  json doc = RealDoc();
  doc["maxPlayers"] = 6;
  doc["payouts"] = {65, 35};
  doc["config"] = {{"Entry", 50000}};
  doc["players"] = json::array(
      {Player(0, 0), Player(1, 0),
       {{"accountId", ""}, {"name", "Robo"}, {"playerId", "bot:k0"}, {"bot", true}, {"place", 0}}});
  ASSERT_TRUE(store().SaveTournament(Record(id, "Registering", doc), 0,
                                     {{AccountID(0), -50000, "sng_entry"},
                                      {AccountID(1), -50000, "sng_entry"},
                                      {"", -50000, "sng_bot_entry"}}));
  ASSERT_TRUE(store().SaveTournament(Record(id, "Running", doc), 1, {{AccountID(1), 60000, "sng_prize"}}));
  ASSERT_TRUE(store().VoidTournament(Record(id, "Voided", doc), 2));
  EXPECT_EQ(Escrow(id), 0);
  // 90,000 left for stakes of 50,000 each: 30,000 apiece, the bots' first.
  EXPECT_EQ(raw().Query("SELECT account_id, amount, kind FROM sng_money WHERE kind LIKE '%refund' ORDER BY 1"),
            "|30000|sng_bot_refund\nacc_0|30000|sng_refund\nacc_1|30000|sng_refund\n");
  EXPECT_EQ(Buckets(0), "80000|0|0");
  EXPECT_EQ(Buckets(1), "140000|0|0");
  EXPECT_EQ(raw().Query("SELECT account_id, committed_delta, ref FROM usdc_ledger WHERE kind = 'sng_release' "
                        "ORDER BY 1"),
            fmt::format("acc_0|-20000|{0}/acc_0\nacc_1|-20000|{0}/acc_1\n", id));
  EXPECT_EQ(raw().Query(fmt::format("SELECT SUM(available_delta), SUM(committed_delta) FROM treasury_club_ledger "
                                    "WHERE treasury = '{}'",
                                    testing::kTreasury)),
            "980000|0\n");
}

}  // namespace
}  // namespace cardora::store
