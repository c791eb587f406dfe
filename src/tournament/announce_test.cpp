// The start announcement through the pass: the club chat, the popups at
// every table and the lobby line at tournament tables.
#include "tournament/announce.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;

// Wires the manager's onStarting to AnnounceTournamentStarting, so each test schedules a record,
// runs Pass and reads the effects from the room, the sessions and the saved record.
class AnnounceTest : public testing::SNGFixture {
 protected:
  void SetUp() override {
    SNGFixture::SetUp();
    auto lock = manager_->lock();
    manager_->onStarting = [this](const SNGTournament& t) { AnnounceTournamentStarting(room_, *tables_, t); };
  }
  // A scheduled tournament starting `ahead` from now with `players` members.
  void Schedule(const std::string& id, base::Duration ahead, int players) {
    SNGTournament t = testing::SixMax(id, 100);
    t.Kind = "mtt";
    t.Name = "Sunday " + id;
    t.Game = "plo8";
    t.ScheduledAt = clock_->Now() + ahead;
    std::vector<store::TournamentMoney> rows;
    for (int m = 0; m < players; ++m) {
      t.Players.push_back(testing::Member(m, 100));
      // Each member comes with the matching debit of 100; with no players the record is saved with
      // no money rows.
      rows.push_back({AccountID(m), -100, "sng_entry"});
    }
    auto saved = Save(t, rows);
    ASSERT_TRUE(saved) << saved.error();
  }
  std::vector<floor::ClubChatMessage> Messages() { return room_.Page("", 0)->Messages; }
  static bool HasNotice(harness::Session& s, const std::string& id) {
    const auto notices = s.View(-1).TableNotices;
    return std::any_of(notices.begin(), notices.end(),
                       [&](const harness::TableNotice& n) { return n.ID == id && n.Kind == "starting"; });
  }
  // Counts whole-line matches, so a test can tell one announcement from a repeated one.
  static int64_t Lines(harness::Session& s, const std::string& line) {
    const auto lines = s.LogLines();
    return std::count(lines.begin(), lines.end(), line);
  }

  floor::ClubChatRoom room_;
};

TEST(AnnounceLabels, GameLabels) {
  // "plo", "omaha_hilo" and the empty code have no label of their own and take the fallback.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"lhe", "FLHE"},  {"nlhe", "NLHE"},      {"plo8", "PLO H/L"},   {"razz", "Razz"},
      {"stud", "Stud"}, {"stud_hilo", "Stud H/L"}, {"horse", "H.O.R.S.E."}, {"8-game", "8-Game"},
      {"lowball_triple", "2-7 Draw"}, {"plo", "PLO"}, {"omaha_hilo", "PLO"}, {"", "PLO"},
  };
  for (const auto& [game, label] : cases) EXPECT_EQ(TournamentGameLabel(game), label) << game;
}

TEST_F(AnnounceTest, OnceInTheChatAtEveryTableAndInTournamentLobbies) {
  Enter(Play("tt", 100, {60, 40}), 6, 4);  // a tournament table
  Pass();
  floor::TableEntryPtr tournamentTable = TableOf("tt");
  ASSERT_NE(tournamentTable, nullptr);
  floor::TableEntryPtr cashTable;
  for (const auto& e : tables_->snapshot()) {
    if (!e->tournament()) cashTable = e;
  }
  ASSERT_NE(cashTable, nullptr);

  // 4:30 ahead lies inside the announcing window of more than 4 and at most 5 minutes.
  Schedule("big", 4min + 30s, 1);
  Pass();
  const std::string text = "'Sunday big' (PLO H/L) is starting in 5 minutes!";
  auto messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].Kind, "dealer");
  EXPECT_EQ(messages[0].TournamentID, "big");
  EXPECT_EQ(messages[0].Name, "");
  EXPECT_FALSE(messages[0].Administrator);
  EXPECT_EQ(messages[0].Text, text);
  EXPECT_EQ(messages[0].CreatedAt, base::FormatRFC3339Nano(clock_->Now()));
  EXPECT_TRUE(HasNotice(*cashTable->sess, "starting:big"));
  EXPECT_TRUE(HasNotice(*tournamentTable->sess, "starting:big"));
  // The lobby log line carries a "Dealer: " prefix that AnnounceTournamentStarting does not put
  // into the text itself.
  EXPECT_EQ(Lines(*tournamentTable->sess, "Dealer: " + text), 1);
  EXPECT_EQ(Lines(*cashTable->sess, "Dealer: " + text), 0);
  EXPECT_TRUE(Held("big").StartingAnnounced);
  // Reads the flag from the database as well: it must be stored, not only held in memory.
  // json_extract gives 1 for a JSON true.
  EXPECT_EQ(raw_->Int("SELECT json_extract(data, '$.startingAnnounced') FROM sng_records WHERE id = 'big'"), 1);

  // At most once, even while still in the window.
  clock_->Advance(10s);
  // The start is now 4:20 away, still in the window, so the window alone would not hold back a
  // second line.
  Pass();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Lines(*tournamentTable->sess, "Dealer: " + text), 1);
}

TEST_F(AnnounceTest, OnlyBetweenFourAndFiveMinutesAheadWithPlayers) {
  struct Case {
    const char* id;
    base::Duration ahead;
    int players;
    bool announced;
  };
  // Exactly 5 minutes counts and exactly 4 does not; a tournament without players stays silent
  // even inside the window.
  const std::vector<Case> cases = {
      {"at4m30", 4min + 30s, 1, true}, {"at4m", 4min, 1, false},   {"at5m", 5min, 2, true},
      {"at5m1s", 5min + 1s, 1, false}, {"empty", 4min + 30s, 0, false},
  };
  for (const auto& c : cases) {
    // The cases share one room, so each is judged by the growth of the message count; a repeat
    // from an earlier case would show up too.
    const size_t before = Messages().size();
    Schedule(c.id, c.ahead, c.players);
    Pass();
    EXPECT_EQ(Messages().size(), before + (c.announced ? 1 : 0)) << c.id;
    EXPECT_EQ(Held(c.id).StartingAnnounced, c.announced) << c.id;
  }
}

TEST_F(AnnounceTest, NothingWhileStopping) {
  Schedule("late", 4min + 30s, 1);
  // Set before the pass, with a tournament that would otherwise be announced at 4:30 ahead.
  manager_->SetStopping();
  Pass();
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(Held("late").StartingAnnounced);
}

}  // namespace
}  // namespace cardora::tournament
