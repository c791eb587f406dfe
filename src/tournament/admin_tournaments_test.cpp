// The administrator's detail of a running multi-table tournament on live
// sessions and a real file: the chip-equity split it shows once paused at a
// hand boundary, and the deal its quote confirms.
#include "tournament/admin_tournaments.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "tournament/deal_table_test_util.h"
#include "tournament/deals.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAdmin = "0x00000000000000000000000000000000000000ad";

// Seven members of a play-money "mtt" guaranteeing 1000 chips at an entry of
// 100, running on two four-seat tables: m6 went out earlier (7th, unpaid),
// m3 lost the last hand at table 1 and is not placed yet. The others' stacks
// add up with m3's zero to 7 x 1500.
class AdminDetailTest : public testing::SNGFixture {
 protected:
  static constexpr std::string_view kID = "adm";
  const std::vector<int64_t> stacks_ = {3000, 2000, 1000, 0, 2500, 2000, 0};
  // Entrant ids out of seat order: m1 and m5 hold equal stacks with equal
  // remainders, and m5's id is the smaller.
  const std::vector<std::string> entrants_ = {"e0", "e5", "e2", "e3", "e4", "e1", "e6"};

  void SetUp() override {
    testing::SNGFixture::SetUp();
    SNGTournament t;
    t.ID = std::string(kID);
    t.Name = "Admin detail";
    t.CustomName = t.Name;
    t.Game = "nlhe";
    t.Kind = "mtt";
    t.SeatsPerTable = 4;
    t.Guarantee = 1000;
    t.Payouts = {50, 30, 20};
    t.Status = std::string(kRegistering);
    t.Config.Entry = 100;
    t.Config.StartingChips = 1500;
    t.Config.Levels = {{10, 20}, {15, 30}};
    t.Config.LevelDuration = 10min;
    t.ScheduledAt = clock_->Now();
    t.CreatedAt = clock_->Now();
    std::vector<store::TournamentMoney> rows;
    for (int m = 0; m < 7; ++m) {
      SNGPlayer p = testing::Member(m, t.Config.Entry);
      p.EntrantID = entrants_[static_cast<size_t>(m)];
      t.Players.push_back(p);
      rows.push_back({p.AccountID, -t.Config.Entry, "sng_entry"});
    }
    auto saved = Save(t, rows);
    ASSERT_TRUE(saved) << saved.error();
    t = Held(std::string(kID));
    t.Status = std::string(kRunning);
    t.StartsAt = clock_->Now();
    for (int m = 0; m < 7; ++m) {
      SNGPlayer& p = t.Players[static_cast<size_t>(m)];
      p.TableID = fmt::format("adm-table-{}", m < 4 ? 1 : 2);
      p.Seat = m % 4;
      p.Stack = stacks_[static_cast<size_t>(m)];
      p.StartAck = true;
    }
    t.Players[6].Place = 7;
    std::string error;
    for (int n = 1; n <= 2; ++n) {
      std::vector<testing::DealTableSeat> seats;
      for (int m = (n - 1) * 4; m < n * 4; ++m) {
        const bool seated = m < 7 && (stacks_[static_cast<size_t>(m)] > 0 || m == 3);
        seats.push_back({seated ? t.Players[static_cast<size_t>(m)].AccountID : "",
                         m < 7 ? stacks_[static_cast<size_t>(m)] : 0});
      }
      TableState state;
      state.ID = fmt::format("adm-table-{}", n);
      state.Number = n;
      state.Entry = testing::OpenDealTable(state.ID, seats, clock_, 0, &error);
      ASSERT_NE(state.Entry, nullptr) << error;
      t.Tables.push_back(std::move(state));
    }
    saved = Save(t);
    ASSERT_TRUE(saved) << saved.error();
  }

  AdminTournamentReply Detail() { return adminTournamentDetail(*manager_, kID); }
  AdminTournamentReply Operate(std::string_view action, int key, std::string_view quote = "") {
    return adminTournamentOperation(*manager_, kAdmin, kID, action, fmt::format("{:064x}", key), quote);
  }
  int64_t Paid(int m) {
    return raw_->Int(fmt::format(
        "SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}' AND account_id = '{}' AND "
        "kind = 'sng_prize'",
        kID, testing::AccountID(m)));
  }
  std::string Name(int m) { return Held(std::string(kID)).Players[static_cast<size_t>(m)].Name; }
};

TEST_F(AdminDetailTest, UnpausedShowsNoSplit) {
  const AdminTournamentReply reply = Detail();
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["tournament"]["id"], "adm");
  EXPECT_EQ(reply.body["tournament"]["status"], "Running");
  EXPECT_FALSE(reply.body["tournament"].contains("tables"));
  EXPECT_FALSE(reply.body["tournament"].contains("tableId"));
  EXPECT_EQ(reply.body["paused"], false);
  EXPECT_EQ(reply.body["settled"], false);
  EXPECT_EQ(reply.body["equity"], nlohmann::ordered_json::array());
  EXPECT_EQ(reply.body["quote"], "");
  EXPECT_FALSE(reply.body.contains("remainingPool"));
}

// Paused at a boundary: m3's bust is placed 6th below the five survivors
// (unpaid), and the guarantee less the prizes already paid (none) is split by
// the stacks at the tables: 1000 x stack / 10500 rounded down leaves two
// units, which go to the largest remainders, m0 (7500) and then, of m1 and m5
// (5000 each), the smaller entrant id e1 (m5).
TEST_F(AdminDetailTest, PausedAtABoundaryShowsTheChipEquityAndItsQuotePaysIt) {
  ASSERT_EQ(Operate("pause", 1).status, 200);
  const AdminTournamentReply reply = Detail();
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  EXPECT_EQ(reply.body["paused"], true);
  ASSERT_EQ(reply.body["settled"], true) << reply.body.dump();
  EXPECT_EQ(reply.body["remainingPool"], 1000);
  struct Row {
    int member;
    int64_t stack, amount;
  };
  const std::vector<Row> want = {{0, 3000, 286}, {4, 2500, 238}, {5, 2000, 191}, {1, 2000, 190}, {2, 1000, 95}};
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Row& r : want) {
    rows.push_back(nlohmann::ordered_json{{"name", Name(r.member)}, {"stack", r.stack}, {"amount", r.amount}});
  }
  EXPECT_EQ(reply.body["equity"], rows);
  // The quote: SHA-256 of {ID, Revision, Rows} of the record as stored.
  const SNGTournament held = Held(std::string(kID));
  const nlohmann::ordered_json quoted{{"ID", "adm"}, {"Revision", held.Revision}, {"Rows", rows}};
  EXPECT_EQ(reply.body["quote"], base::Sha256Hex(quoted.dump()));
  // Nothing was saved by reading it.
  EXPECT_EQ(Detail().body, reply.body);
  EXPECT_EQ(Held(std::string(kID)).Revision, held.Revision);

  // The quote shown confirms the deal: each survivor gets the amount shown.
  const std::string quote = reply.body["quote"];
  const AdminTournamentReply dealt = Operate("deal", 2, quote);
  ASSERT_EQ(dealt.status, 200) << dealt.body.dump();
  for (const Row& r : want) EXPECT_EQ(Paid(r.member), r.amount) << r.member;
  EXPECT_EQ(Paid(3), 0);
  EXPECT_EQ(Paid(6), 0);
  EXPECT_EQ(Escrow(std::string(kID)), 0);
  const AdminTournamentReply after = Detail();
  EXPECT_EQ(after.body["tournament"]["status"], "Finished");
  EXPECT_EQ(after.body["settled"], false);
  EXPECT_EQ(after.body["equity"], nlohmann::ordered_json::array());
  EXPECT_FALSE(after.body.contains("remainingPool"));
}

// A table mid-hand: the detail shows no split, and a deal is refused, until
// the hand is over; then the split shows and the earlier quote no longer
// confirms anything once the record has been saved again.
TEST_F(AdminDetailTest, MidHandShowsNoSplitUntilTheHandEnds) {
  floor::TableEntryPtr table = Held(std::string(kID)).Tables.back().Entry;
  {
    auto lock = manager_->lock();
    table->sess->AcknowledgeTournamentSave(0);
  }
  for (int i = 0; i < 200 && table->sess->Table().Hand() == nullptr; ++i) {
    if (!table->sess->StepAt(clock_->Now())) clock_->Advance(250ms);
  }
  ASSERT_NE(table->sess->Table().Hand(), nullptr);
  ASSERT_EQ(Operate("pause", 1).status, 200);
  AdminTournamentReply reply = Detail();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["paused"], true);
  EXPECT_EQ(reply.body["settled"], false);
  EXPECT_EQ(reply.body["equity"], nlohmann::ordered_json::array());
  EXPECT_EQ(reply.body["quote"], "");
  EXPECT_EQ(Operate("deal", 2, std::string(64, 'a')).body,
            nlohmann::ordered_json({{"error", "waiting for current hands to finish"}}));
  // The hand ends on the decision clocks; no new one starts while paused.
  for (int i = 0; i < 4000 && table->sess->Table().Hand() != nullptr; ++i) {
    if (!table->sess->StepAt(clock_->Now())) clock_->Advance(250ms);
  }
  ASSERT_EQ(table->sess->Table().Hand(), nullptr);
  reply = Detail();
  ASSERT_EQ(reply.body["settled"], true) << reply.body.dump();
  int64_t chips = 0, amounts = 0;
  for (const auto& row : reply.body["equity"]) {
    chips += row["stack"].get<int64_t>();
    amounts += row["amount"].get<int64_t>();
  }
  EXPECT_EQ(amounts, reply.body["remainingPool"].get<int64_t>());
  EXPECT_EQ(chips, 7 * 1500);  // the busted and placed hold nothing
  const std::string quote = reply.body["quote"];
  // An unpause and a pause save the record: the quote read before is stale.
  ASSERT_EQ(Operate("unpause", 3).status, 200);
  ASSERT_EQ(Operate("pause", 4).status, 200);
  EXPECT_EQ(Operate("deal", 5, quote).body,
            nlohmann::ordered_json({{"error", "equity changed; refresh and confirm the new split"}}));
  EXPECT_EQ(Held(std::string(kID)).Status, kRunning);
  EXPECT_EQ(Escrow(std::string(kID)), 1000);
  const std::string fresh = Detail().body["quote"];
  EXPECT_NE(fresh, quote);
  EXPECT_EQ(Operate("deal", 6, fresh).status, 200);
  EXPECT_EQ(Escrow(std::string(kID)), 0);
}

}  // namespace
}  // namespace cardora::tournament
