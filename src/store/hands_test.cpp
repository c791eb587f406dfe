/*
 * Saves hands through the store's public calls and checks the resulting rows through a second, raw
 * connection to the same database file. The fixture gives each test a fresh directory, a manual
 * clock and three accounts. Refusals are provoked by SQL triggers or by editing a well-formed
 * hand, and most such tests compare row counts from before and after to show that nothing was left
 * behind. The last test does without the fixture: it forks a process that saves hands, kills it
 * and examines the file.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "store/hands_test_util.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::store {
namespace {

using testing::HandSpec;
using testing::MakeHand;
using testing::RawDB;
using testing::TempDir;

// Tables whose row counts make up the fingerprint that counts() returns.
const char* kTables[] = {"hands",          "hand_players",     "hand_history_records", "play_hand_retention",
                         "hand_history_seats", "hand_rake",    "hand_rake_players",    "account_rake_totals",
                         "hand_replay_records", "hand_showdowns", "hand_observers",    "hand_replays"};

class Hands : public ::testing::Test {
 protected:
  // The store is opened first because that creates the tables; the raw connection then inserts the
  // accounts into them.
  void SetUp() override {
    auto opened = Store::Open(dir.File("club.db"), clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
    raw = std::make_unique<RawDB>(dir.File("club.db"));
    for (const char* id : {"acc_ann", "acc_bob", "acc_cat"}) addAccount(id);
  }
  void addAccount(const std::string& id) {
    raw->Exec("INSERT INTO accounts VALUES ('" + id + "','" + id.substr(4) + "','" + id.substr(4) +
              "@example.com','s','h',1,'2026-01-01T00:00:00Z')");
  }
  // One line per table, such as "hands=1"; the line break comes from the query output. Two equal
  // strings mean that no listed table gained or lost rows overall.
  std::string counts() {
    std::string out;
    for (const char* t : kTables) out += std::string(t) + "=" + raw->Query(std::string("SELECT count(*) FROM ") + t);
    return out;
  }
  // Gives "1|1" when the stored row and byte totals match the replay rows. The coalesce is needed
  // because sum over no rows is NULL, not 0.
  std::string totalsCheck() {
    return raw->Query(
        "SELECT t.rows = (SELECT count(*) FROM hand_replay_records), "
        "t.bytes = (SELECT coalesce(sum(length(payload)),0) FROM hand_replay_records) FROM replay_storage_totals t");
  }

  // Declared first and so destroyed last, after the store and the raw connection that use files in
  // it.
  TempDir dir;
  base::ManualClock clock{base::Time::Date(2026, 3, 1, 12, 5, 0)};
  std::unique_ptr<Store> store;
  std::unique_ptr<RawDB> raw;
};

TEST_F(Hands, IdsStartAtTenBillionAndCount) {
  EXPECT_EQ(*store->AllocateHandID(), "10000000000");
  EXPECT_EQ(*store->AllocateHandID(), "10000000001");
  // The counter holds the next unused id, not the last one given out.
  EXPECT_EQ(raw->Query("SELECT next_id FROM hand_id_counter"), "10000000002\n");
}

// A block of ids takes the next numbers in one step; single ids continue
// after it; a count below one is refused and draws nothing.
TEST_F(Hands, BlocksOfIdsFollowTheCounter) {
  EXPECT_EQ(*store->AllocateHandID(), "10000000000");
  EXPECT_EQ(*store->AllocateHandIDs(3), (std::vector<std::string>{"10000000001", "10000000002", "10000000003"}));
  // Refused counts must leave the counter alone, which the next line shows by still getting
  // 10000000004.
  for (int64_t bad : {0, -2}) EXPECT_FALSE(store->AllocateHandIDs(bad)) << bad;
  EXPECT_EQ(*store->AllocateHandIDs(1), std::vector<std::string>{"10000000004"});
  EXPECT_EQ(*store->AllocateHandID(), "10000000005");
  EXPECT_EQ(raw->Query("SELECT next_id FROM hand_id_counter"), "10000000006\n");
}

// Several hands in one transaction: a hand the store refuses (a trigger's
// abort, an identity mismatch) is left out whole, the others are stored once
// each, even when given twice.
TEST_F(Hands, SaveHandsKeepsTheGoodOnesOfABatch) {
  // The batch ends up with five entries: 0 and 3 are good, 1 meets the trigger, 2 has a foreign
  // history id, and 4 repeats entry 0.
  std::vector<HandRecord> batch;
  for (int i = 0; i < 4; ++i) {
    HandSpec spec;
    spec.id = std::to_string(20000000000LL + i);
    batch.push_back(MakeHand(spec));
  }
  batch[2].TextHistory->ID = "other";
  batch.push_back(batch[0]);
  // The trigger fires on the seat rows, by which time the hand's hands, hand_players and
  // hand_history_records rows are already written. The zero counts further down therefore show
  // that the savepoint took them back.
  raw->Exec("CREATE TRIGGER refuse_one BEFORE INSERT ON hand_history_seats WHEN NEW.hand_id = '20000000001' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const std::vector<base::Result<void>> saved = store->SaveHands(batch);
  ASSERT_EQ(saved.size(), 5u);
  EXPECT_TRUE(saved[0]);
  ASSERT_FALSE(saved[1]);
  // Searches for the text instead of comparing it, because the save puts its own prefix before the
  // database's message.
  EXPECT_NE(saved[1].error().message().find("injected failure"), std::string::npos) << saved[1].error();
  ASSERT_FALSE(saved[2]);
  EXPECT_TRUE(base::Is(saved[2].error(), kHandIdentityMismatch));
  EXPECT_TRUE(saved[3]);
  // The repeated hand counts as a success: its inserts are ignored, and the list of ids below
  // shows it once.
  EXPECT_TRUE(saved[4]);
  EXPECT_EQ(raw->Query("SELECT id FROM hands ORDER BY id"), "20000000000\n20000000003\n");
  for (const char* t : {"hand_history_records", "hand_history_seats", "hand_players", "hand_replay_records"}) {
    EXPECT_EQ(raw->Query(fmt::format("SELECT count(*) FROM {} WHERE hand_id = '20000000001'", t)), "0\n") << t;
  }
  // The storage totals must follow the rollback too, not just the replay rows.
  EXPECT_EQ(totalsCheck(), "1|1\n");
  EXPECT_TRUE(store->SaveHands({}).empty());
}

// The finished hands given to a seat snapshot are stored in its commit:
// each as SaveHands stores it (a refused one is left out, the seats still
// written), none when the snapshot is not written, and only while the
// guard lives.
TEST_F(Hands, ASeatSnapshotStoresItsHandsInItsCommit) {
  auto hand = [](int i) {
    HandSpec spec;
    spec.id = std::to_string(30000000000LL + i);
    return MakeHand(spec);
  };
  const std::vector<SeatRecord> seats = {{"t1", 0, "acc_ann", 222, false, "s0"}};
  // This trigger refuses the first insert of the hand, so hand 1 fails while the snapshot around
  // it still commits.
  raw->Exec("CREATE TRIGGER refuse_one BEFORE INSERT ON hands WHEN NEW.id = '30000000001' "
            "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  {
    const std::vector<HandRecord> batch = {hand(0), hand(1)};
    Store::SnapshotHands stored(batch);
    // The hands are not passed to the call; the live guard is what attaches them to the next
    // snapshot.
    ASSERT_TRUE(store->ReplaceSeats(seats));
    ASSERT_TRUE(stored.Committed());
    ASSERT_EQ(stored.Results().size(), 2u);
    EXPECT_TRUE(stored.Results()[0]);
    ASSERT_FALSE(stored.Results()[1]);
    EXPECT_NE(stored.Results()[1].error().message().find("injected failure"), std::string::npos);
  }
  EXPECT_EQ(raw->Query("SELECT id FROM hands"), "30000000000\n");
  EXPECT_EQ(raw->Query("SELECT table_id, stack FROM table_seats"), "t1|222\n");

  // A snapshot the store refuses stores no hand and leaves the seats.
  {
    const std::vector<HandRecord> batch = {hand(2)};
    Store::SnapshotHands stored(batch);
    // The same seat of the same table twice, which the store refuses, so the hand waiting with the
    // snapshot is not stored either.
    const std::vector<SeatRecord> clash = {seats[0], seats[0]};
    EXPECT_FALSE(store->ReplaceSeats(clash));
    EXPECT_FALSE(stored.Committed());
    // Demands a seats version one ahead of the current one, so the valid snapshot below is turned
    // down with kSeatsChanged. The guard ends with this block and does not affect the later calls.
    Store::SeatsUnchangedSince unchanged(store->SeatsVersion() + 1);
    EXPECT_TRUE(base::Is(store->ReplaceSeats(seats).error(), kSeatsChanged));
    EXPECT_FALSE(stored.Committed());
  }
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hands WHERE id = '30000000002'"), "0\n");
  EXPECT_EQ(raw->Query("SELECT table_id, stack FROM table_seats"), "t1|222\n");

  // A money movement with the snapshot stores them too; a snapshot written
  // after the guard is gone stores none.
  {
    const std::vector<HandRecord> batch = {hand(2)};
    Store::SnapshotHands stored(batch);
    // Hand 2, left out by both failed snapshots above, is now stored along with the balance
    // change.
    ASSERT_TRUE(store->AdjustWithSeats("acc_ann", 500, "grant", "g", {}, seats));
    EXPECT_TRUE(stored.Committed());
  }
  // The guard on the next line is destroyed before ReplaceSeats runs, so hand 3 must not appear in
  // the final list, which holds hands 0 and 2.
  const std::vector<HandRecord> later = {hand(3)};
  { Store::SnapshotHands stored(later); }
  ASSERT_TRUE(store->ReplaceSeats(seats));
  EXPECT_EQ(raw->Query("SELECT id FROM hands ORDER BY id"), "30000000000\n30000000002\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_history_records"), "2\n");
}

TEST_F(Hands, AccountIDForNameIgnoresCase) {
  EXPECT_EQ(*store->AccountIDForName("ANN"), "acc_ann");
  EXPECT_TRUE(base::Is(store->AccountIDForName("nobody").error(), kNoRows));
}

TEST_F(Hands, SavingTwiceWritesOnce) {
  HandSpec spec;
  spec.rake = 2;
  HandRecord hand = MakeHand(spec);
  const std::string empty = counts();
  ASSERT_TRUE(store->SaveHand(hand));
  const std::string once = counts();
  // One hand with three seats gives three rows in each per-seat table but a single rake total,
  // since seat 0 alone pays the rake of 2.
  EXPECT_EQ(once,
            "hands=1\nhand_players=3\nhand_history_records=1\nplay_hand_retention=1\nhand_history_seats=3\n"
            "hand_rake=1\nhand_rake_players=3\naccount_rake_totals=1\nhand_replay_records=1\nhand_showdowns=1\n"
            "hand_observers=0\nhand_replays=0\n");
  EXPECT_NE(once, empty);
  ASSERT_TRUE(store->SaveHand(hand));
  EXPECT_EQ(counts(), once);
  // Still 2 and not 4 after the second save: the ignored history insert ends the save before the
  // totals are touched.
  EXPECT_EQ(raw->Query("SELECT account_id, amount FROM account_rake_totals"), "acc_ann|2\n");
  EXPECT_EQ(raw->Query("SELECT hand_id, seat, account_id FROM hand_players ORDER BY seat"),
            "10000000000|0|acc_ann\n10000000000|1|acc_bob\n10000000000|2|acc_cat\n");
  // The history's times keep all nine fractional digits, which lets them be compared as text.
  EXPECT_EQ(raw->Query("SELECT started_at, ended_at FROM hand_history_records"),
            "2026-03-01T11:59:20.123456789Z|2026-03-01T12:00:00.123456789Z\n");
  // settled_at goes through a different formatter and shows whole seconds here.
  EXPECT_EQ(raw->Query("SELECT settled_at, seats FROM hands"), "2026-03-01T12:00:00Z|[0,1,2]\n");
  // The replay row must carry its history's sequence, and the payload must be bound as a blob:
  // length() counts bytes for a blob but characters for text, and the byte totals depend on it.
  EXPECT_EQ(raw->Query("SELECT h.sequence = r.sequence, typeof(r.payload) FROM hand_history_records h "
                       "JOIN hand_replay_records r USING (hand_id)"),
            "1|blob\n");
  EXPECT_EQ(totalsCheck(), "1|1\n");

  // The text and JSON are the record's own.
  auto stored = raw->Query("SELECT text FROM hand_history_records");
  EXPECT_EQ(stored, hand.TextHistory->Text() + "\n");
  // The query output ends in a newline, which JSON parsing ignores.
  auto decoded = history::ParseRecord(raw->Query("SELECT record_json FROM hand_history_records"));
  ASSERT_TRUE(decoded) << decoded.error();
  // The record's JSON leaves out the replay frames, which are stored as a payload of their own, so
  // they are cleared before the comparison.
  history::Record withoutFrames = *hand.TextHistory;
  withoutFrames.Replay.clear();
  EXPECT_EQ(*decoded, withoutFrames);
}

TEST_F(Hands, IdentityMismatchStoresNothing) {
  HandRecord hand = MakeHand({});
  // Only the history's id changes; the hand keeps its own. The equal counts at the end show that
  // the hand itself is not stored without its history either.
  hand.TextHistory->ID = "10000000001";
  const std::string before = counts();
  auto saved = store->SaveHand(hand);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::Is(saved.error(), kHandIdentityMismatch));
  EXPECT_EQ(saved.error().message(), "store: hand history identity does not match the engine log");
  EXPECT_EQ(counts(), before);
}

TEST_F(Hands, RakeChecks) {
  // Each case edits a well-formed hand so that the named check refuses it. An empty error text
  // marks the case that must be accepted.
  struct Case {
    std::string name;
    std::function<void(history::Record&)> edit;
    std::string error;  // empty: accepted
  } cases[] = {
      {"rake paid over contribution",
       [](history::Record& r) {
         // Pays 5 out of a contribution of 4. The hand's rake is set to 5 as well, so the totals
         // agree and the share itself is what is wrong.
         r.Seats[2].RakePaid = 5;
         r.Seats[2].Contributed = 4;
         r.Rake = 5;
       },
       "store: invalid rake contribution"},
      {"negative rake paid", [](history::Record& r) { r.Seats[1].RakePaid = -1; }, "store: invalid rake contribution"},
      {"rake over cap",
       [](history::Record& r) {
         // The rake equals what seat 0 paid and its net falls by the same 10, so the sums still
         // balance. What remains wrong is the cap of 5 below a rake of 10.
         r.Rake = 10;
         r.Seats[0].RakePaid = 10;
         r.Seats[0].Net -= 10;
         r.RakeBasisPoints = 500;
         r.RakeCap = 5;
       },
       "store: unbalanced rake accounting"},
      {"no basis points, nets not summing to zero", [](history::Record& r) { r.Seats[0].Net += 7; }, ""},
      {"nets not summing to zero with basis points",
       [](history::Record& r) {
         // The same shift of 7 as in the accepted case before it. A rate above zero switches the
         // balance check on, and the hand is now refused.
         r.RakeBasisPoints = 500;
         r.RakeCap = 5;
         r.Seats[0].Net += 7;
       },
       "store: unbalanced rake accounting"},
      {"rake unequal to the seats' sum",
       [](history::Record& r) {
         // The hand claims a rake of 3 while the seats paid 2.
         r.Rake = 3;
         r.Seats[0].RakePaid = 2;
       },
       "store: unbalanced rake accounting"},
      {"negative rake", [](history::Record& r) { r.Rake = -1; }, "store: unbalanced rake accounting"},
      {"overflowing sum",
       [](history::Record& r) {
         // The contribution is raised along with the payment so that the share check passes.
         // Adding seat 1's 20 to the largest integer then overflows, which must be reported
         // instead of wrapping around.
         r.Seats[0].RakePaid = INT64_MAX;
         r.Seats[0].Contributed = INT64_MAX;
         r.Seats[1].RakePaid = 20;
       },
       "store: unbalanced rake accounting"},
      {"no start time", [](history::Record& r) { r.StartedAt = {}; }, "store: incomplete hand history"},
  };
  int n = 0;
  for (const auto& c : cases) {
    HandSpec spec;
    // A new id for each case, so that no save is taken for a repeat of an earlier one.
    spec.id = std::to_string(20000000000 + n++);
    HandRecord hand = MakeHand(spec);
    c.edit(*hand.TextHistory);
    const std::string before = counts();
    auto saved = store->SaveHand(hand);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << c.name << ": " << saved.error();
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().message(), c.error) << c.name;
      // The hands and player rows are written before the history is checked, so equal counts show
      // that the transaction was rolled back.
      EXPECT_EQ(counts(), before) << c.name;
    }
  }
}

TEST_F(Hands, RakeTotalsOnlyForHumansWithAccounts) {
  HandSpec spec;
  spec.accounts = {"", "acc_bob", "acc_cat"};  // seat 0 is a bot
  spec.rake = 2;
  ASSERT_TRUE(store->SaveHand(MakeHand(spec)));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM account_rake_totals"), "0\n");

  // A human seat with an empty account id pays rake: no total either.
  HandSpec human = spec;
  human.id = "10000000001";
  HandRecord hand = MakeHand(human);
  // With the bot flag cleared, the empty account id is the one condition left that keeps this seat
  // out of the totals.
  hand.TextHistory->Seats[0].Bot = false;
  hand.TextHistory->Seats[0].PlayerID = "account:";
  ASSERT_TRUE(store->SaveHand(hand));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM account_rake_totals"), "0\n");

  // Two hands of one account add up.
  for (std::string id : {"10000000002", "10000000003"}) {
    HandSpec s;
    s.id = id;
    s.rake = 3;
    ASSERT_TRUE(store->SaveHand(MakeHand(s)));
  }
  // Two hands with a rake of 3 each make 6; the hands saved earlier in the test add nothing.
  EXPECT_EQ(raw->Query("SELECT account_id, amount FROM account_rake_totals"), "acc_ann|6\n");
}

TEST_F(Hands, CashSettlementFirstThenHistory) {
  HandSpec spec;
  spec.currency = "USDC";
  // The state a cash settlement leaves: the hand, one of its players and a settlement record, but
  // no history.
  raw->Exec(
      "INSERT INTO hands VALUES ('10000000000','t1',7,'nlhe',0,'[0,1,2]',42,'[]','2026-03-01T12:00:00Z');"
      "INSERT INTO hand_players VALUES ('10000000000',0,'acc_ann');"
      "INSERT INTO cash_usdc_hands VALUES ('10000000000','t1','{\"record\":{}}','2026-03-01T12:00:00Z');");
  ASSERT_TRUE(store->SaveHand(MakeHand(spec)));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hands"), "1\n");
  // The saved hand does not replace the log that was stored first.
  EXPECT_EQ(raw->Query("SELECT events FROM hands"), "[]\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_history_records"), "1\n");
  // The bare line break is the query's output for an empty record: the settlement's copy was
  // cleared once the history was in.
  EXPECT_EQ(raw->Query("SELECT record FROM cash_usdc_hands"), "\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM play_hand_retention"), "0\n");
}

TEST_F(Hands, PlayMoneyDecision) {
  // The tournament 'gone' has a number and a table but no sng_records row, which makes its lookup
  // NULL. 'plain' has data without the realMoney key, which counts as play money.
  raw->Exec(
      "INSERT INTO sng_records VALUES ('real','nlhe','Running',1,'{\"realMoney\":true}','2026-01-01T00:00:00Z');"
      "INSERT INTO sng_records VALUES ('play','nlhe','Running',1,'{\"realMoney\":false}','2026-01-01T00:00:00Z');"
      "INSERT INTO sng_records VALUES ('plain','nlhe','Running',1,'{}','2026-01-01T00:00:00Z');"
      "INSERT INTO tournament_numbers(tournament_id) VALUES ('real'),('play'),('plain'),('gone');"
      "INSERT INTO tournament_hand_tables VALUES ('real-table','real','R'),('play-table','play','P'),"
      "('gone-table','gone','G');");
  // The last field tells whether a retention mark is expected. In {"PLAY", "", "gone-table"} the
  // table maps to a tournament that no longer exists, so despite the currency the hand gets no
  // mark. {"TOURNAMENT", "", "t1"} finds no tournament at all and gets none either.
  struct Case {
    std::string currency, tournament, table;
    bool expires;
  } cases[] = {
      {"PLAY", "", "t1", true},
      {"USDC", "", "t1", false},
      {"TOURNAMENT", "real", "real-table", false},
      {"TOURNAMENT", "play", "play-table", true},
      {"TOURNAMENT", "plain", "x", true},
      {"TOURNAMENT", "", "real-table", false},
      {"TOURNAMENT", "", "play-table", true},
      {"TOURNAMENT", "", "gone-table", false},
      {"TOURNAMENT", "", "t1", false},
      {"PLAY", "", "gone-table", false},
      {"", "", "t1", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    HandSpec spec;
    spec.id = std::to_string(30000000000 + n++);
    spec.currency = c.currency;
    spec.tournament = c.tournament;
    spec.table = c.table;
    ASSERT_TRUE(store->SaveHand(MakeHand(spec)));
    EXPECT_EQ(raw->Query("SELECT count(*) FROM play_hand_retention WHERE hand_id = '" + spec.id + "'"),
              c.expires ? "1\n" : "0\n")
        << c.currency << " " << c.tournament << " " << c.table;
  }
}

// A replay that cannot be encoded fails a first save as a whole, but not
// the re-save of a hand whose history is already stored.
TEST_F(Hands, UnencodableReplay) {
  HandRecord good = MakeHand({});
  ASSERT_TRUE(store->SaveHand(good));
  HandRecord broken = good;
  broken.TextHistory->Replay[1].View = "{not json";
  // Makes sure that the edited frame really cannot be encoded; otherwise the successful save below
  // would prove nothing.
  ASSERT_FALSE(history::EncodeReplay(broken.TextHistory->Replay));
  EXPECT_TRUE(store->SaveHand(broken));

  HandSpec spec;
  spec.id = "10000000001";
  HandRecord fresh = MakeHand(spec);
  // Under a new id the save does reach the payload, after the history, seat and rake rows are
  // written, so all of them have to be undone.
  fresh.TextHistory->Replay[1].View = "{not json";
  const std::string before = counts();
  EXPECT_FALSE(store->SaveHand(fresh));
  EXPECT_EQ(counts(), before);
}

TEST_F(Hands, HandWithoutHistoryOrFrames) {
  HandRecord bare = MakeHand({});
  // Without a history only the engine's log and the players are stored, and the save still
  // succeeds.
  bare.TextHistory.reset();
  ASSERT_TRUE(store->SaveHand(bare));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_history_records"), "0\n");

  HandSpec spec;
  spec.id = "10000000001";
  // A history without frames is stored with its text, but the save ends before the replay and
  // showdown rows.
  spec.frames = 0;
  ASSERT_TRUE(store->SaveHand(MakeHand(spec)));
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_history_records"), "1\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_replay_records"), "0\n");
  EXPECT_EQ(raw->Query("SELECT count(*) FROM hand_showdowns"), "0\n");
}

TEST_F(Hands, ThreadsAndRestartsGetDistinctConsecutiveIds) {
  // One vector per thread, so the threads need no lock to record their ids. The second run appends
  // to the same vectors after the first one's threads are joined.
  std::vector<std::vector<int64_t>> got(8);
  auto run = [&](Store& s) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          auto id = s.AllocateHandID();
          ASSERT_TRUE(id) << id.error();
          got[t].push_back(std::stoll(*id));
        }
      });
    }
    for (auto& th : threads) th.join();
  };
  run(*store);
  // The first store is closed before the file is opened again, so the second run has to continue
  // from the counter on disk.
  ASSERT_TRUE(store->Close());
  auto reopened = Store::Open(dir.File("club.db"), clock);
  ASSERT_TRUE(reopened);
  run(**reopened);
  std::set<int64_t> all;
  size_t n = 0;
  for (const auto& v : got) {
    all.insert(v.begin(), v.end());
    n += v.size();
  }
  // Two runs of 8 threads with 20 ids each give 320. All distinct, starting at 10000000000 and
  // ending at 10000000319, they leave no room for a gap.
  EXPECT_EQ(all.size(), n);
  EXPECT_EQ(*all.begin(), 10000000000);
  EXPECT_EQ(*all.rbegin(), 10000000000 + static_cast<int64_t>(n) - 1);
}

// A child saves random hands in a loop, alone or in batches of one commit,
// and reports each committed id on a pipe; it is killed with SIGKILL at a random moment. In the reopened file
// every hand is wholly present or wholly absent, every reported hand is
// present, the rake totals and replay totals agree with their rows.
TEST(HandsCrash, KilledMidSaveLeavesWholeHands) {
  TempDir dir;
  const std::string path = dir.File("club.db");
  {
    // The temporary store creates the tables and is closed at once. No connection may be open in
    // the parent when it forks, because a SQLite connection must not be carried into a child
    // process.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    for (int i = 0; i < 6; ++i) {
      raw.Exec("INSERT INTO accounts VALUES ('acc_" + std::to_string(i) + "','p" + std::to_string(i) + "','p" +
               std::to_string(i) + "@x','s','h',1,'2026-01-01T00:00:00Z')");
    }
  }
  // A fixed seed repeats the same choices on each run, though the moment at which the kill lands
  // still varies.
  std::mt19937 rng(99);
  std::set<std::string> reported;
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Drawn in the parent, so each round's child saves a different series of hands.
    const unsigned seed = rng();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      auto s = Store::Open(path);
      // The child leaves with _exit, which skips the parent's test and cleanup code. The codes 3
      // to 6 tell which step failed: open, id, save or report.
      if (!s) _exit(3);
      std::mt19937 r(seed);
      for (;;) {
        // One hand alone, or a batch of two to four in one commit.
        const int64_t k = 1 + int64_t(r() % 4);
        std::vector<std::string> ids;
        if (k == 1) {
          auto id = (*s)->AllocateHandID();
          if (!id) _exit(4);
          ids.push_back(*id);
        } else {
          auto drawn = (*s)->AllocateHandIDs(k);
          if (!drawn) _exit(4);
          ids = *drawn;
        }
        std::vector<HandRecord> hands;
        for (const std::string& id : ids) {
          HandSpec spec;
          spec.id = id;
          // Two to six seats, which is why six accounts were created above.
          spec.seats = 2 + static_cast<int>(r() % 5);
          spec.accounts.clear();
          for (int i = 0; i < spec.seats; ++i) spec.accounts.push_back("acc_" + std::to_string(i));
          spec.rake = r() % 4;
          // At least one frame, because the check after the kill expects every hand to have a
          // replay and a showdown row.
          spec.frames = 1 + static_cast<int>(r() % 6);
          spec.ended = base::SystemClock::Get().Now();
          hands.push_back(MakeHand(spec));
        }
        if (k == 1) {
          if (!(*s)->SaveHand(hands[0])) _exit(5);
        } else {
          for (const auto& saved : (*s)->SaveHands(hands)) {
            if (!saved) _exit(5);
          }
        }
        // An id is reported only after its save has returned success, so the parent may insist on
        // finding every id it reads.
        for (const std::string& id : ids) {
          // Records of a fixed 16 bytes: the 11 digits and zero padding. Pipe writes this small
          // are not split, so the parent reads whole ids even when the child is killed between two
          // of them.
          char buf[16] = {};
          std::snprintf(buf, sizeof buf, "%s", id.c_str());
          if (write(fds[1], buf, sizeof buf) != sizeof buf) _exit(6);
        }
      }
    }
    // The parent's copy of the write end has to be closed, or the draining loop after the kill
    // would wait for more data instead of seeing the end of the pipe.
    close(fds[1]);
    // Waiting for a random number of ids, 3 to 30, moves the kill to a different point in each
    // round.
    const int stopAfter = std::uniform_int_distribution<int>(3, 30)(rng);
    char buf[16];
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a saved hand's id"));
      reported.insert(buf);
    }
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is gone nothing more is written. The loop that follows collects ids that were
    // reported but not yet read, as those hands are committed too.
    waitpid(child, &status, 0);
    while (read(fds[0], buf, sizeof buf) == (ssize_t)sizeof buf) reported.insert(buf);
    close(fds[0]);

    // Opening the store lets SQLite recover whatever the killed process left unfinished before the
    // raw connection looks at the rows.
    ASSERT_TRUE(Store::Open(path));
    RawDB raw(path);
    EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(raw.Query("PRAGMA foreign_key_check"), "");
    // Counts the hands with something missing. The stored seat list gives the number of rows
    // expected in each per-seat table: a list such as [0,1,2] calls for three.
    EXPECT_EQ(raw.Query(R"sql(
SELECT count(*) FROM hands h WHERE
  NOT EXISTS (SELECT 1 FROM hand_history_records r WHERE r.hand_id = h.id)
  OR (SELECT count(*) FROM hand_players p WHERE p.hand_id = h.id) <> json_array_length(h.seats)
  OR (SELECT count(*) FROM hand_history_seats s WHERE s.hand_id = h.id) <> json_array_length(h.seats)
  OR (SELECT count(*) FROM hand_rake_players s WHERE s.hand_id = h.id) <> json_array_length(h.seats)
  OR NOT EXISTS (SELECT 1 FROM hand_rake k WHERE k.hand_id = h.id)
  OR NOT EXISTS (SELECT 1 FROM hand_replay_records k WHERE k.hand_id = h.id)
  OR NOT EXISTS (SELECT 1 FROM hand_showdowns k WHERE k.hand_id = h.id)
  OR NOT EXISTS (SELECT 1 FROM play_hand_retention k WHERE k.hand_id = h.id)
)sql"),
              "0\n");
    // The other direction: no history may exist without its hand.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM hand_history_records r WHERE NOT EXISTS "
                        "(SELECT 1 FROM hands h WHERE h.id = r.hand_id)"),
              "0\n");
    // Adds up the rake again from the seat rows. IS NOT treats NULL as different from a number, so
    // an account without a total is counted as a mismatch, where <> would pass over it.
    EXPECT_EQ(raw.Query("SELECT count(*) FROM (SELECT account_id, sum(amount) AS s FROM hand_rake_players "
                        "WHERE amount > 0 GROUP BY account_id) x LEFT JOIN account_rake_totals t USING (account_id) "
                        "WHERE t.amount IS NOT x.s"),
              "0\n");
    EXPECT_EQ(raw.Query("SELECT t.rows = (SELECT count(*) FROM hand_replay_records), "
                        "t.bytes = (SELECT coalesce(sum(length(payload)), 0) FROM hand_replay_records) "
                        "FROM replay_storage_totals t"),
              "1|1\n");
    // Checks the ids of earlier rounds again as well, so a later crash may not lose a hand that
    // was committed before it.
    for (const auto& id : reported) {
      EXPECT_EQ(raw.Int("SELECT count(*) FROM hands WHERE id = '" + id + "'"), 1) << id;
    }
  }
  // Three rounds with at least three ids each. Ids do not repeat across rounds because the counter
  // lives in the file.
  EXPECT_GE(reported.size(), 9u);
}

}  // namespace
}  // namespace cardora::store
