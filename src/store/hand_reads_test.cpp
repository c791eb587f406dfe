/*
 * Tests the hand reads against a real database file holding one saved hand, whose six accounts
 * each stand in a different relation to it. The store under test writes and reads that file, while
 * a raw connection to the same file plants rows, removes them or looks at what was stored. Each
 * test starts from a fresh fixture, so damage done through the raw connection stays within one
 * test. Together they cover who may read what, storing observations, pruned replays, older text,
 * paging and undecodable details.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "store/hands_test_util.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::HandSpec;
using testing::MakeHand;
using testing::RawDB;
using testing::TempDir;

// One hand at table t1: ann (seat 0) wins at the showdown, bob (seat 1)
// mucks there, cat (seat 2) folded, dan (seat 3) sat out. eve watched it,
// fay had nothing to do with it.
class HandReads : public ::testing::Test {
 protected:
  // The store is opened first because the raw inserts need the tables it creates. The accounts are
  // added before the hand that names them.
  void SetUp() override {
    auto opened = Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(dir.File("club.db"));
    for (std::string name : {"ann", "bob", "cat", "dan", "eve", "fay"}) {
      raw->Exec("INSERT INTO accounts VALUES ('acc_" + name + "','" + name + "','" + name +
                "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
    }
    ASSERT_TRUE(store->SaveHand(hand()));
    ASSERT_TRUE(store->ObserveHand("acc_eve", "10000000000"));
  }
  // Builds the fixture's hand under a given id, so that a test can save many alike.
  HandRecord hand(const std::string& id = "10000000000") {
    HandSpec spec;
    spec.id = id;
    spec.seats = 4;
    spec.accounts = {"acc_ann", "acc_bob", "acc_cat", "acc_dan"};
    HandRecord h = MakeHand(spec);
    // Turns seat 3 into a seat that was present but not dealt in. Its net goes to 0, so the
    // winner's net and stack drop by the same 2 chips and the nets still balance.
    h.TextHistory->Seats[3].Played = false;
    h.TextHistory->Seats[3].Contributed = 0;
    h.TextHistory->Seats[3].Net = 0;
    h.TextHistory->Seats[3].EndingStack = 200;
    h.TextHistory->Seats[0].Net -= 2;  // seat 3's 2 chips were never in
    h.TextHistory->Seats[0].EndingStack -= 2;
    // Leaves dan without a hand_players row while his seat stays in the text history, which is why
    // he may read the text but not the engine log.
    h.Players.erase(3);
    return h;
  }

  // Members are destroyed in reverse order, so raw and store are gone before dir is.
  TempDir dir;
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 5, 0)};
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

// The line breaks at both ends make this match a whole line. The closed form ends right after the
// verb, so it cannot match a line that shows cards.
const std::string kMucked = "\nbob mucks [Kd Qc]\n";
const std::string kClosed = "\nbob mucks\n";

// Asks each account for the hand through all four reads. ann reached the showdown and sees bob's
// mucked cards; cat folded and sees them closed, as do dan and eve, who have no seat in the hand.
TEST_F(HandReads, Entitlement) {
  struct Case {
    std::string account;
    bool handFor;
    // -2 is used for no answer because -1 is already a result, the seat of a viewer who was not
    // dealt in.
    int64_t exportSeat;  // -2: not exported
    bool listed;
    int64_t replaySeat;  // -2: kNoSuchHand
    bool seesMucked;
  } cases[] = {
      {"acc_ann", true, 0, true, 0, true},   {"acc_cat", true, 2, true, 2, false},
      {"acc_dan", false, -1, true, -1, false}, {"acc_eve", false, -2, true, -1, false},
      {"acc_fay", false, -2, false, -2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    auto one = store->HandFor(c.account, "10000000000");
    if (c.handFor) {
      ASSERT_TRUE(one) << one.error();
      EXPECT_FALSE(one->TextHistory.has_value());
      // Three players against four seats: the seat list still names the one who sat out.
      EXPECT_EQ(one->Players.size(), 3u);
      EXPECT_EQ(one->Seats, (std::vector<int64_t>{0, 1, 2, 3}));
    } else {
      ASSERT_FALSE(one);
      EXPECT_TRUE(base::Is(one.error(), kNoSuchHand));
    }
    // A limit of 0 turns into 100, and the default since is early enough to let the hand through.
    auto exported = store->ExportHandHistories(c.account, "name", 0, {}, 0);
    ASSERT_TRUE(exported) << exported.error();
    if (c.exportSeat == -2) {
      EXPECT_TRUE(exported->empty());
    } else {
      ASSERT_EQ(exported->size(), 1u);
      bool mucked = (*exported)[0].Text.find(kMucked) != std::string::npos;
      EXPECT_EQ(mucked, c.seesMucked);
      EXPECT_EQ((*exported)[0].Username, "name");
    }
    auto listed = store->ReplaysFor(c.account, "t1", 0);
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), c.listed ? 1u : 0u);
    auto replay = store->ReplayFor(c.account, "t1", "10000000000");
    if (c.replaySeat == -2) {
      ASSERT_FALSE(replay);
      EXPECT_TRUE(base::Is(replay.error(), kNoSuchHand));
    } else {
      ASSERT_TRUE(replay) << replay.error();
      EXPECT_EQ(replay->Seat, c.replaySeat);
      EXPECT_EQ(replay->Frames.size(), 4u);
      EXPECT_EQ(replay->Text.find(kMucked) != std::string::npos, c.seesMucked) << replay->Text;
      // The line must still be there in its closed form; missing cards alone would also pass if
      // the whole line were lost.
      if (!c.seesMucked) {
        EXPECT_NE(replay->Text.find(kClosed), std::string::npos);
      }
    }
  }
  // Another table's id does not reach the hand.
  EXPECT_TRUE(base::Is(store->ReplayFor("acc_ann", "t2", "10000000000").error(), kNoSuchHand));
}

// A batch of observations is one transaction: every row or none. A row
// already there is left alone; the observer may then list the hand.
TEST_F(HandReads, ObserveHandsStoresTheBatchInOneTransaction) {
  // Four entries leave three rows: eve was stored by the fixture and fay comes twice. The last
  // names a hand that was never saved, so an observation does not need its hand to exist.
  const std::vector<HandObservation> batch = {{"acc_fay", "10000000000"},
                                              {"acc_eve", "10000000000"},
                                              {"acc_fay", "10000000000"},
                                              {"acc_dan", "20000000000"}};
  ASSERT_TRUE(store->ObserveHands(batch));
  EXPECT_EQ(raw->Query("SELECT hand_id, account_id FROM hand_observers ORDER BY hand_id, account_id"),
            "10000000000|acc_eve\n10000000000|acc_fay\n20000000000|acc_dan\n");
  auto listed = store->ReplaysFor("acc_fay", "t1", 0);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, "10000000000");

  // ABORT undoes only the failing insert, so the count of 0 below shows that the transaction took
  // back acc_ann's row too.
  raw->Exec(
      "CREATE TRIGGER refuse_gus BEFORE INSERT ON hand_observers WHEN NEW.account_id = 'acc_gus' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<HandObservation> refused = {{"acc_ann", "30000000000"}, {"acc_gus", "30000000000"}};
  EXPECT_FALSE(store->ObserveHands(refused));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_observers WHERE hand_id = '30000000000'"), "0\n");
  EXPECT_TRUE(store->ObserveHands({}));
  // The same row goes in on its own, so the refused batch left nothing open that blocks later
  // writes.
  EXPECT_TRUE(store->ObserveHand("acc_ann", "30000000000"));
  EXPECT_EQ(raw->Query("SELECT account_id FROM hand_observers WHERE hand_id = '30000000000'"), "acc_ann\n");
}

TEST_F(HandReads, PrunedReplayKeepsTextAndShowdown) {
  // Removes the replay but not the showdown details, which live in their own table.
  raw->Exec("DELETE FROM hand_replay_records");
  auto listed = store->ReplaysFor("acc_ann", "t1", 0);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].Playable);
  auto replay = store->ReplayFor("acc_ann", "t1", "10000000000");
  ASSERT_TRUE(replay) << replay.error();
  // With no replay stored, the source falls back to an empty list, which decodes to no frames and
  // no error.
  EXPECT_TRUE(replay->Frames.empty());
  EXPECT_NE(replay->Text.find(kMucked), std::string::npos);
  auto exported = store->ExportHandHistories("acc_ann", "ann", 0, {}, 100);
  ASSERT_TRUE(exported);
  EXPECT_NE((*exported)[0].Text.find(kMucked), std::string::npos);
}

TEST_F(HandReads, OldTableLineAndTournamentLine) {
  // Puts the table id back into the stored line as the older form had it, and makes t1 a
  // tournament table. The first number handed out is 1, shown with nine digits as #000000001.
  raw->Exec(
      "UPDATE hand_history_records SET text = replace(text, 'Table: Table t1, ', 'Table: Table t1 (t1), ');"
      "INSERT INTO tournament_numbers(tournament_id) VALUES ('sng-1');"
      "INSERT INTO tournament_hand_tables VALUES ('t1', 'sng-1', 'Sunday Special');");
  // Proves the replacement found its text; otherwise the check that (t1) is absent would pass
  // without testing anything.
  ASSERT_NE(raw->Query("SELECT text FROM hand_history_records").find("Table: Table t1 (t1), "), std::string::npos);
  auto exported = store->ExportHandHistories("acc_ann", "ann", 0, {}, 100);
  ASSERT_TRUE(exported);
  const std::string& text = (*exported)[0].Text;
  EXPECT_NE(text.find("\nTable: Table t1, "), std::string::npos) << text;
  EXPECT_EQ(text.find("(t1)"), std::string::npos) << text;
  EXPECT_NE(text.find("Tournament: Sunday Special (#000000001)\nStarted: "), std::string::npos) << text;
  auto replay = store->ReplayFor("acc_ann", "t1", "10000000000");
  ASSERT_TRUE(replay);
  // Both reads prepare the text the same way, so for one viewer they must agree to the letter.
  EXPECT_EQ(replay->Text, text);
}

TEST_F(HandReads, ListsAndLimits) {
  for (int i = 1; i <= 120; ++i) {
    // Ids run from 10000000001 to 10000000120, which with the fixture's hand makes 121.
    HandRecord h = hand(std::to_string(10000000000 + i));
    // Both times move together: SettledAt orders the hand list, and EndedAt is what since is
    // compared with. Hand 120 settles two minutes after the first.
    h.SettledAt = h.SettledAt + std::chrono::seconds(i);
    h.TextHistory->EndedAt = h.TextHistory->EndedAt + std::chrono::seconds(i);
    ASSERT_TRUE(store->SaveHand(h));
  }
  // Both a limit too low and one too high give the default of 50, although 121 hands are there.
  EXPECT_EQ(store->HandsFor("acc_ann", 0)->size(), 50u);
  EXPECT_EQ(store->HandsFor("acc_ann", 501)->size(), 50u);
  auto hands = store->HandsFor("acc_ann", 500);
  ASSERT_EQ(hands->size(), 121u);
  EXPECT_EQ((*hands)[0].ID, "10000000120");
  EXPECT_EQ((*hands)[0].Seats, 4);
  EXPECT_EQ((*hands)[0].SettledAt, base::Time::Date(2026, 3, 1, 12, 2, 0));
  EXPECT_TRUE(store->HandsFor("acc_eve", 10)->empty());

  auto replays = store->ReplaysFor("acc_eve", "t1", 0);
  ASSERT_EQ(replays->size(), 1u);  // eve watched only the first
  replays = store->ReplaysFor("acc_ann", "t1", 0);
  ASSERT_EQ(replays->size(), 100u);
  EXPECT_EQ((*replays)[0].Sequence, 121);
  EXPECT_EQ(base::DumpJSON(ToJson((*replays)[0])),
            R"({"sequence":121,"id":"10000000120","tableName":"Table t1","game":"nlhe",)"
            R"("startedAt":"2026-03-01T11:59:20.123456789Z","playable":true})");
  // before is exclusive, so 5 leaves sequences 4 down to 1.
  replays = store->ReplaysFor("acc_ann", "t1", 5);
  ASSERT_EQ(replays->size(), 4u);
  EXPECT_EQ((*replays)[0].Sequence, 4);

  auto page = store->ExportHandHistories("acc_bob", "bob", 0, {}, 0);
  ASSERT_EQ(page->size(), 100u);
  // The last sequence of the first page is 100, so the next page starts at 101 and holds the
  // remaining 21, whatever limit above 100 was asked for.
  auto next = store->ExportHandHistories("acc_bob", "bob", page->back().Sequence, {}, 101);
  ASSERT_EQ(next->size(), 21u);
  EXPECT_EQ(next->front().Sequence, 101);
  // Only hands ended at or after `since`.
  auto since = store->ExportHandHistories("acc_bob", "bob", 0, base::Time::Date(2026, 3, 1, 12, 1, 40, 123456789), 10);
  // Hands 100 to 120 ended late enough, 21 in all, and the limit keeps the first 10.
  ASSERT_EQ(since->size(), 10u);
  EXPECT_EQ(since->front().ID, "10000000100");
  nlohmann::ordered_json j = ToJson(since->front());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Comparing vectors fixes the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"sequence", "id", "tableId", "tableName", "game", "stakes", "username",
                                            "startedAt", "text"}));
}

TEST_F(HandReads, UndecodableShowdownEndsTheExport) {
  // The details stay valid JSON but hold a number where the showdown belongs, so decoding them
  // fails. The export gives up on the page, while the replay keeps its frames, reports the error
  // and shows the cards closed even to ann.
  raw->Exec("UPDATE hand_showdowns SET details_json = '{\"showdown\":3}'");
  auto exported = store->ExportHandHistories("acc_ann", "ann", 0, {}, 100);
  ASSERT_FALSE(exported);
  auto replay = store->ReplayFor("acc_ann", "t1", "10000000000");
  ASSERT_TRUE(replay);
  ASSERT_TRUE(replay->ShowdownError.has_value());
  EXPECT_EQ(replay->Frames.size(), 4u);
  EXPECT_NE(replay->Text.find(kClosed), std::string::npos);
}

}  // namespace
}  // namespace cardora::store
