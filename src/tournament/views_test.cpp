// The lobby's views, notices and results: pure views of hand-made records on
// a fixed time, and the list and notices of a manager on a real file and a
// manual clock, with a single table played on its real session.
#include "tournament/views.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "config/tournament_levels.h"
#include "tournament/notices.h"
#include "tournament/registration.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;
using testing::Member;
using ojson = nlohmann::ordered_json;

// Twenty minutes after the 12:00 start of the records below, which is inside a 30-minute late
// registration and exactly when level 2 ends at ten minutes a level. The golden strings hold this
// instant in milliseconds, so moving it means rewriting them.
const base::Time kNow = base::Time::Date(2026, 12, 1, 12, 20, 0);

// A coordinated "mtt" running on two tables from stored checkpoints only.
SNGTournament TwoTableMTT() {
  SNGTournament t;
  t.ID = "mtt1";
  t.Number = 7;
  t.Name = "Daily $1 MTT";
  t.Game = "nlhe";
  t.Kind = "mtt";
  t.MinPlayers = 2;
  t.SeatsPerTable = 6;
  t.Status = std::string(kRunning);
  t.RealMoney = true;
  // Equal to the five entries of 1'000'000 each, so the golden view's prize pool is 5'000'000 by
  // either figure.
  t.Guarantee = 5'000'000;
  t.Config.Entry = 1'000'000;
  t.Config.StartingChips = 3000;
  t.Config.LateRegMinutes = 30;
  t.Config.LevelDuration = 10min;
  t.Config.Levels = {{10, 20}, {15, 30}, {25, 50}};
  // With these two values the golden view pays two places to the five entrants: 60% and 40% of
  // 5'000'000, that is 3'000'000 and 2'000'000.
  t.PaidPlacesFirstTable = 2;
  t.PaidPlacesExtraTable = 1;
  t.CreatedAt = base::Time::Date(2026, 12, 1, 11, 0, 0);
  t.ScheduledAt = base::Time::Date(2026, 12, 1, 12, 0, 0);
  t.StartsAt = t.ScheduledAt;
  TableState a;
  a.ID = "mtt1-table-1";
  a.Number = 1;
  // Indexed by seat. Seats 0 and 1 differ from the 3000 stored with each player below, so a view
  // shows by its numbers whether it read the checkpoint or the record.
  a.Snapshot.Stacks = {2900, 3300, 0};
  a.Snapshot.Level = 2;
  TableState b;
  b.ID = "mtt1-table-2";
  b.Number = 2;
  b.Snapshot.Stacks = {3000, 2800};
  // One level behind table 1; the views below show 2, the higher level of the two tables still in
  // play.
  b.Snapshot.Level = 1;
  TableState retired;
  retired.ID = "mtt1-table-3";
  retired.Number = 3;
  retired.Snapshot.Level = 3;  // a retired table's level does not count
  retired.RetiredAt = base::Time::Date(2026, 12, 1, 12, 5, 0);
  t.Tables = {a, b, retired};
  for (int m = 0; m < 5; ++m) {
    SNGPlayer p = Member(m, t.Config.Entry);
    p.Stack = 3000;
    p.TableID = m < 3 ? a.ID : b.ID;
    // Seats start at 0 on each table: members 0 to 2 take seats 0 to 2 of table 1, members 3 and 4
    // seats 0 and 1 of table 2. Member 4 therefore reads 2800 from table 2's checkpoint.
    p.Seat = m < 3 ? m : m - 3;
    t.Players.push_back(p);
  }
  t.Players[2].Place = 5;  // out at table 1, seat 2
  t.Players[2].Stack = 0;
  return t;
}

// "plo" and the empty name both end in the fallback, so an unknown game reads as "Pot Limit"
// rather than failing.
TEST(TournamentViewTexts, LimitText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"8-game", "Mixed Limit"}, {"razz", "Fixed Limit"},     {"stud", "Fixed Limit"},
      {"stud_hilo", "Fixed Limit"}, {"horse", "Fixed Limit"}, {"lhe", "Fixed Limit"},
      {"lowball_triple", "Fixed Limit"}, {"nlhe", "No Limit"}, {"plo", "Pot Limit"},
      {"", "Pot Limit"},
  };
  for (const auto& [game, want] : cases) EXPECT_EQ(LimitText(game), want) << game;
}

TEST(TournamentViewTexts, BettingLevelAnteFollowsTheGame) {
  SNGTournament t = testing::SixMax("a");
  t.Config.Levels = {{10, 20, 5}};
  t.Config.FixedLimitLevels = {{10, 20, 3, 4}};  // small bet, big bet, ante, bring-in
  t.Config.StudAnteDivisor = 5;
  t.Config.StudBringInDivisor = 4;
  // One game for each path: blinds from Levels, a stud game whose "ante" is its own ante, and a
  // fixed-limit game without one, whose "ante" repeats the blind ante.
  for (std::string game : {"nlhe", "stud", "lhe"}) {
    t.Game = game;
    // The expected numbers come from the same stakes function, so this test pins which stake goes
    // under which key and in what order, not how stakes are computed.
    const auto stakes = config::stakes(t.Config, game);
    ASSERT_EQ(stakes.size(), 1u) << game;
    const ojson levels = BettingLevels(t);
    ASSERT_EQ(levels.size(), 1u);
    const ojson& l = levels[0];
    // Compared as text, so a changed key order fails too. The doubled braces are how fmt writes a
    // literal brace.
    EXPECT_EQ(base::DumpJSON(l),
              fmt::format(R"({{"smallBlind":{},"bigBlind":{},"smallBet":{},"bigBet":{},"ante":{},"bringIn":{},)"
                          R"("blindAnte":{}}})",
                          stakes[0].SmallBlind, stakes[0].BigBlind, stakes[0].SmallBet, stakes[0].BigBet,
                          game == "stud" ? stakes[0].Ante : stakes[0].BlindAnte, stakes[0].BringIn,
                          stakes[0].BlindAnte))
        << game;
  }
}

TEST(TournamentViewTexts, NextLevelCountsPausesInPlayTime) {
  SNGTournament t = TwoTableMTT();  // synchronized breaks: an "mtt"
  struct Case {
    const char* name;
    std::string status;
    int64_t level;
    int64_t levelPauseMs;
    bool adminPaused;
    base::Time now;
    int64_t want;
  };
  // Deadlines are counted from StartsAt, and the wanted values are written relative to it: level 2
  // ends at 12:00 + 2 x 10 min = 12:20.
  const base::Time start = t.StartsAt;  // 12:00
  auto ms = [](base::Time x) { return x.UnixMilli(); };
  // A level pause is added to the level time, so 90'000 ms moves the end of level 2 from 12:20 to
  // 12:21:30. Level 3 is the last of three and gives 0, as does any status but "Running".
  const std::vector<Case> cases = {
      {"level 0 counts as 1", "Running", 0, 0, false, kNow, ms(start + 10min)},
      {"level 2", "Running", 2, 0, false, kNow, ms(start + 20min)},
      {"the last level has no end", "Running", 3, 0, false, kNow, 0},
      {"not running", "Registering", 1, 0, false, kNow, 0},
      {"level pause", "Running", 2, 90'000, false, kNow, ms(start + 21min + 30s)},
      // Paused at 12:20 and now 13:10: 45 minutes of play (12:55-13:00 is a
      // break), so the deadline is 65 minutes of play after 12:00: 13:10.
      {"admin pause skips the break", "Running", 2, 0, true, base::Time::Date(2026, 12, 1, 13, 10, 0),
       ms(base::Time::Date(2026, 12, 1, 13, 10, 0))},
      // Five hours of play from 12:00 cross five breaks: 17:25.
      {"breaks skipped", "Running", 2, 280 * 60'000, false, kNow, ms(base::Time::Date(2026, 12, 1, 17, 25, 0))},
  };
  // One record serves all cases, so every field that a case varies must be assigned here; one left
  // out would carry over from the case before.
  for (const auto& c : cases) {
    t.Status = c.status;
    t.LevelPauseMs = c.levelPauseMs;
    t.AdminPaused = c.adminPaused;
    // Set for every case, but AdminPaused is on in just one. There the pause runs from 12:20 to
    // 13:10, fifty minutes by the clock and 45 of play.
    t.AdminPausedAt = kNow;
    EXPECT_EQ(NextLevelMs(t, c.level, c.now), c.want) << c.name;
  }
}

// One golden view of each kind: every key in its order.
TEST(TournamentViewGolden, SingleTable) {
  SNGTournament t = testing::SixMax("sng1", 500);
  t.Number = 12;
  t.Name = "500 6-max";
  t.Config.LevelDuration = 5min;
  t.Status = std::string(kRunning);
  t.StartsAt = base::Time::Date(2026, 12, 1, 12, 0, 0);
  // Indexed by seat; each player's seat below equals its index, so Player0 shows 2000 and Player2
  // shows 1000 whatever stack the record holds for them.
  t.Snapshot.Stacks = {2000, 0, 1000};
  t.Snapshot.Level = 2;
  for (int m = 0; m < 3; ++m) {
    SNGPlayer p = Member(m, 500);
    p.Seat = m;
    t.Players.push_back(p);
  }
  // Third of three and out. The place lies outside the two paid ones (60 and 40), so its prize
  // stays 0, while the pool still counts all three entries: 3 x 500 = 1500.
  t.Players[1].Place = 3;
  t.Players[1].Stack = 0;
  const ojson v = SingleTableView(t, AccountID(0), kNow);
  // The dumped text is compared, not the values, so key order and number format count: this view
  // writes payouts as 60 and the coordinated one as 60.0. "nextLevelMs" is 12:10 (12:00 + 2 x 5
  // min), although "nowMs" is already 12:20: a deadline that has passed is shown as it is.
  EXPECT_EQ(
      base::DumpJSON(v),
      R"({"adminPaused":false,"adminDeal":false,"realMoney":false,"id":"sng1","number":12,"name":"500 6-max",)"
      R"("game":"nlhe","limit":"No Limit","status":"Running","entry":500,"fee":0,"guarantee":0,"prizePool":1500,)"
      R"("startingChips":1500,"levelSeconds":300,"payouts":[60,40],"blinds":[[10,20],[15,30],[25,50]],)"
      R"("bettingLevels":[{"smallBlind":10,"bigBlind":20,"smallBet":20,"bigBet":40,"ante":0,"bringIn":0,"blindAnte":0},)"
      R"({"smallBlind":15,"bigBlind":30,"smallBet":30,"bigBet":60,"ante":0,"bringIn":0,"blindAnte":0},)"
      R"({"smallBlind":25,"bigBlind":50,"smallBet":50,"bigBet":100,"ante":0,"bringIn":0,"blindAnte":0}],)"
      R"("tables":[],"finishedAtMs":0,"startsAtMs":1796126400000,"maxPlayers":6,"seatsPerTable":6,)"
      R"("players":[{"name":"Player0","stack":2000,"seat":0,"place":0,"prize":0,"bot":false,"isYou":true},)"
      R"({"name":"Player1","stack":0,"seat":1,"place":3,"prize":0,"bot":false,"isYou":false},)"
      R"({"name":"Player2","stack":1000,"seat":2,"place":0,"prize":0,"bot":false,"isYou":false}],)"
      R"("registered":true,"yourSeat":0,"tableId":"","level":2,"nextLevelMs":1796127000000,"nowMs":1796127600000,)"
      R"("clubBotsAllowed":false})");
}

TEST(TournamentViewGolden, Coordinated) {
  const SNGTournament t = TwoTableMTT();
  // Member 3 sits in seat 0 of table 2, so "yourSeat" and "tableId" name that table and only
  // Player3 has "isYou". "tables" stays empty because no table of this record has an open session.
  // Late registration ends at 12:30, thirty minutes after the start.
  const ojson v = CoordinatedView(t, AccountID(3), false, kNow);
  EXPECT_EQ(
      base::DumpJSON(v),
      R"({"lateRegistrationOpen":true,"lateRegistrationEndsMs":1796128200000,"lateRegistrationMinutes":30,)"
      R"("registrationPending":false,"adminPaused":false,"adminDeal":false,"breakUntilMs":0,"breakKind":"",)"
      R"("realMoney":true,"id":"mtt1","number":7,"kind":"mtt","name":"Daily $1 MTT","game":"nlhe",)"
      R"("profileId":"standard","profileLabel":"","payoutMode":"","limit":"No Limit","status":"Running",)"
      R"("entry":1000000,"fee":0,"guarantee":5000000,"prizePool":5000000,)"
      R"("purchases":{"rebuys":0,"rebuyThroughLevel":0,"addonAfterLevel":0,"addonBB":0,"addonChips":0,)"
      R"("decisionSeconds":0},"rebuys":0,"addons":0,"chipsInPlay":15000,"prizeAmounts":[3000000,2000000],)"
      R"("startingChips":3000,"levelSeconds":600,"payouts":[60.0,40.0],"blinds":[[10,20],[15,30],[25,50]],)"
      R"("bettingLevels":[{"smallBlind":10,"bigBlind":20,"smallBet":20,"bigBet":40,"ante":0,"bringIn":0,"blindAnte":0},)"
      R"({"smallBlind":15,"bigBlind":30,"smallBet":30,"bigBet":60,"ante":0,"bringIn":0,"blindAnte":0},)"
      R"({"smallBlind":25,"bigBlind":50,"smallBet":50,"bigBet":100,"ante":0,"bringIn":0,"blindAnte":0}],)"
      R"("tables":[],"finishedAtMs":0,"startsAtMs":1796126400000,"scheduledAtMs":1796126400000,"maxPlayers":0,)"
      R"("minPlayers":2,"seatsPerTable":6,)"
      R"("players":[{"name":"Player0","stack":2900,"seat":0,"tableId":"mtt1-table-1","place":0,"prize":0,"bot":false,"isYou":false},)"
      R"({"name":"Player1","stack":3300,"seat":1,"tableId":"mtt1-table-1","place":0,"prize":0,"bot":false,"isYou":false},)"
      R"({"name":"Player2","stack":0,"seat":2,"tableId":"mtt1-table-1","place":5,"prize":0,"bot":false,"isYou":false},)"
      R"({"name":"Player3","stack":3000,"seat":0,"tableId":"mtt1-table-2","place":0,"prize":0,"bot":false,"isYou":true},)"
      R"({"name":"Player4","stack":2800,"seat":1,"tableId":"mtt1-table-2","place":0,"prize":0,"bot":false,"isYou":false}],)"
      R"("registered":true,"yourSeat":0,"tableId":"mtt1-table-2","level":2,"nextLevelMs":1796127600000,)"
      R"("nowMs":1796127600000})");
}

TEST(TournamentViews, CoordinatedStacksBreaksAndPurchaseRounds) {
  SNGTournament t = TwoTableMTT();
  // In the synchronized break (12:55-13:00) of a running "mtt".
  ojson v = CoordinatedView(t, AccountID(0), false, base::Time::Date(2026, 12, 1, 12, 56, 0));
  // 12:56 lies in the break, and the view gives the end of the break, 13:00, not the time left.
  EXPECT_EQ(v["breakUntilMs"], base::Time::Date(2026, 12, 1, 13, 0, 0).UnixMilli());
  EXPECT_EQ(v["breakKind"], "synchronized");
  // The manager's pause closes late registration.
  EXPECT_EQ(CoordinatedView(t, AccountID(0), true, kNow)["lateRegistrationOpen"], false);
  // With a purchase round open: its end and kind, and the record's stacks.
  t.PurchaseRound = TournamentPurchaseRound{.ID = "r", .Kind = "rebuy", .Until = kNow + 30s};
  v = CoordinatedView(t, AccountID(0), false, kNow);
  // The round's own end, 12:20:30, takes the place of a synchronized break here, and its Kind
  // becomes "breakKind".
  EXPECT_EQ(v["breakUntilMs"], (kNow + 30s).UnixMilli());
  EXPECT_EQ(v["breakKind"], "rebuy");
  // The record's 3000, not the 2900 of table 1's checkpoint: while a purchase round is open the
  // stored stack is the one shown.
  EXPECT_EQ(v["players"][0]["stack"], 3000);
  // Late registration would run until 12:30, but the open round closes it at 12:20.
  EXPECT_EQ(v["lateRegistrationOpen"], false);
  // A seat beyond the checkpoint's stacks keeps the record's stack.
  t.PurchaseRound.reset();
  // Table 2's checkpoint has two stacks, so seat 5 has no entry there. The round had to be reset
  // first, since an open round shows the record's stack for everyone and would hide this case.
  // 1234 occurs nowhere else in the record, so it can only come from the player.
  t.Players[4].Seat = 5;
  t.Players[4].Stack = 1234;
  EXPECT_EQ(CoordinatedView(t, AccountID(0), false, kNow)["players"][4]["stack"], 1234);
}

TEST(TournamentViews, WhoIsRegistered) {
  // Out of a single-table sit-and-go: no longer registered, no seat.
  SNGTournament sng = testing::SixMax("sng");
  sng.Status = std::string(kRunning);
  for (int m = 0; m < 2; ++m) {
    SNGPlayer p = Member(m, 100);
    p.Seat = m;
    sng.Players.push_back(p);
  }
  // A place marks the entrant as out. In a single table that ends "registered" and turns
  // "yourSeat" to -1, while a coordinated tournament keeps "registered", as the second half shows.
  sng.Players[0].Place = 2;
  ojson v = SingleTableView(sng, AccountID(0), kNow);
  EXPECT_EQ(v["registered"], false);
  EXPECT_EQ(v["yourSeat"], -1);
  v = SingleTableView(sng, AccountID(1), kNow);
  EXPECT_EQ(v["registered"], true);
  EXPECT_EQ(v["yourSeat"], 1);
  // While registering, an entrant's seat shows as 0.
  sng.Status = std::string(kRegistering);
  EXPECT_EQ(SingleTableView(sng, AccountID(1), kNow)["yourSeat"], 0);

  // Out of a coordinated one: still registered, without seat or table.
  const SNGTournament mtt = TwoTableMTT();
  v = CoordinatedView(mtt, AccountID(2), false, kNow);
  EXPECT_EQ(v["registered"], true);
  EXPECT_EQ(v["yourSeat"], -1);
  // Member 2's record still names table 1 and seat 2, so the empty id comes from its place, not
  // from missing data.
  EXPECT_EQ(v["tableId"], "");
  v = CoordinatedView(mtt, AccountID(9), false, kNow);
  EXPECT_EQ(v["registered"], false);
  EXPECT_EQ(v["players"][0]["isYou"], false);
}

TEST(TournamentViews, PrizeSlotsOfARegisteringField) {
  // A registering 12-player sit-and-go with three entrants: slots for 12.
  SNGTournament sng = testing::SixMax("sng12", 100);
  // More players than one table's six seats is what makes this sit-and-go coordinated; the
  // assertion below confirms it before the coordinated view is used.
  sng.MaxPlayers = 12;
  sng.Config.Payouts = {50, 30, 20};
  for (int m = 0; m < 3; ++m) sng.Players.push_back(Member(m, 100));
  ASSERT_TRUE(Coordinated(sng));
  ojson v = CoordinatedView(sng, AccountID(0), false, kNow);
  // While registering, the amounts assume a full field: 12 x 100 = 1200, split 50/30/20 into 600,
  // 360 and 240. "prizePool" counts only the three entries paid so far, 300.
  EXPECT_EQ(base::DumpJSON(v["prizeAmounts"]), "[600,360,240]");
  EXPECT_EQ(base::DumpJSON(v["payouts"]), "[50.0,30.0,20.0]");
  EXPECT_EQ(v["prizePool"], 300);
  EXPECT_EQ(v["maxPlayers"], 12);
  // Once running, the field is the entrants.
  sng.Status = std::string(kRunning);
  v = CoordinatedView(sng, AccountID(0), false, kNow);
  // The same split, now of the real pool of 300.
  EXPECT_EQ(base::DumpJSON(v["prizeAmounts"]), "[150,90,60]");

  // A registering "mtt" without entrants: empty lists.
  SNGTournament mtt = TwoTableMTT();
  mtt.Status = std::string(kRegistering);
  mtt.Players.clear();
  mtt.Tables.clear();
  v = CoordinatedView(mtt, "", false, kNow);
  EXPECT_EQ(base::DumpJSON(v["prizeAmounts"]), "[]");
  EXPECT_EQ(base::DumpJSON(v["payouts"]), "[]");
  EXPECT_EQ(base::DumpJSON(v["players"]), "[]");
  // Without tables there is no level to read, so it is 0, and a tournament that is not running has
  // no next level time.
  EXPECT_EQ(v["level"], 0);
  EXPECT_EQ(v["nextLevelMs"], 0);
}

TEST(TournamentNotices, OneKindPerEntrantAndState) {
  SNGTournament t = TwoTableMTT();
  // The assignment and the move message are both repeated in the start notice, and the assignment
  // is what an acknowledgement of it passes back.
  t.Players[0].Assignment = 4;
  t.Players[0].MoveMessage = "moved to table 1";
  // A real-money 2nd place with a prize waits for "Finished".
  t.Players[1].Place = 2;
  t.Players[1].Prize = 2'000'000;
  t.Players[3].StartAck = true;
  t.Players[4].StartAck = true;
  t.Players[4].PendingSeat = true;
  struct Case {
    const char* name;
    size_t player;
    std::string want;  // "" for none
  };
  // Holds t by reference, so each later call sees the status and flags as they were last changed.
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      auto n = PendingNotice(t, t.Players[c.player]);
      EXPECT_EQ(n ? base::DumpJSON(*n) : "", c.want) << c.name;
    }
  };
  check({
      {"start", 0,
       R"({"realMoney":true,"id":"mtt1","name":"Daily $1 MTT","type":"start","tableId":"mtt1-table-1","seat":0,)"
       R"("assignment":4,"message":"moved to table 1"})"},
      {"real-money prize while running", 1, ""},
      {"unpaid place of real money at once", 2,
       R"({"realMoney":true,"id":"mtt1","name":"Daily $1 MTT","type":"result","deal":false,"playerDeal":false,)"
       R"("kind":"mtt","maxPlayers":0,"place":5,"prize":0,"ordinal":"5th"})"},
      {"acknowledged start", 3, ""},
      {"pending seat", 4, ""},
  });
  // Holds back the start notice of an entrant who is already seated; the flag is cleared again
  // before the next step.
  t.SeatingPending = true;
  check({{"seating pending", 0, ""}});
  t.SeatingPending = false;
  t.Status = std::string(kFinished);
  check({{"real-money prize once finished", 1,
          R"({"realMoney":true,"id":"mtt1","name":"Daily $1 MTT","type":"result","deal":false,"playerDeal":false,)"
          R"("kind":"mtt","maxPlayers":0,"place":2,"prize":2000000,"ordinal":"2nd"})"},
         {"no start once finished", 0, ""}});
  t.Players[1].ResultAck = true;
  check({{"acknowledged result", 1, ""}});

  // Play money pays as places fall, unless purchases are offered.
  t = TwoTableMTT();
  // The record has just been rebuilt, so no acknowledgement or status from above carries over.
  t.RealMoney = false;
  t.Players[1].Place = 4;
  t.Players[1].Prize = 50;
  EXPECT_TRUE(PendingNotice(t, t.Players[1]).has_value());
  // One rebuy on offer is enough to hold a play-money result until the tournament is "Finished",
  // as real money does for a prize.
  t.Config.Purchases.Rebuys = 1;
  EXPECT_FALSE(PendingNotice(t, t.Players[1]).has_value());
  t.Status = std::string(kFinished);
  EXPECT_TRUE(PendingNotice(t, t.Players[1]).has_value());

  // A voided one: the cancellation with its refund until acknowledged.
  t.Status = std::string(kVoided);
  // Member 0 has no place in the rebuilt record: a voided tournament gives a result notice to an
  // entrant who never finished, with the refund instead of a place and prize.
  t.Players[0].Refund = 1'000'000;
  check({{"cancelled", 0,
          R"({"realMoney":false,"id":"mtt1","name":"Daily $1 MTT","type":"result","voided":true,"refund":1000000})"}});
  t.Players[0].ResultAck = true;
  check({{"cancellation acknowledged", 0, ""}});
}

class TournamentListTest : public testing::SNGFixture {
 protected:
  // Gives "id:status" in the order of the list. Views takes the manager's mutex itself, so call
  // this only after a held lock has been released.
  std::vector<std::string> Listed(const std::string& viewer = AccountID(0), const std::string& id = "") {
    std::vector<std::string> ids;
    for (const auto& v : Views(*manager_, viewer, id)) ids.push_back(v["id"].get<std::string>() + ":" +
                                                                        v["status"].get<std::string>());
    return ids;
  }
  std::vector<std::string> NoticeTypes(int m) {
    std::vector<std::string> out;
    for (const auto& n : Notices(*manager_, AccountID(m))) {
      out.push_back(n["id"].get<std::string>() + ":" + n["type"].get<std::string>());
    }
    return out;
  }
};

TEST_F(TournamentListTest, SelectionOrderAndTheCancelledOnes) {
  SNGTournament old = testing::SixMax("a-old");
  old.CreatedAt = clock_->Now() - 2h;
  Enter(old, 1);
  SNGTournament newer = testing::SixMax("b-new");
  newer.CreatedAt = clock_->Now() - 1h;
  Enter(newer, 1, 1);
  SNGTournament done = testing::SixMax("c-done");
  done.Status = std::string(kFinished);
  done.CreatedAt = clock_->Now() - 30min;
  done.FinishedAt = clock_->Now();
  done.Players = {Member(0, 100)};
  done.Players[0].Place = 1;
  ASSERT_TRUE(Save(done));
  SNGTournament mtt = testing::SixMax("d-mtt");
  mtt.Kind = "mtt";
  mtt.CreatedAt = clock_->Now() - 3h;
  Enter(mtt, 1, 2);
  // Status goes before age: "c-done" is the newest at 30 minutes but comes last because it is not
  // "Registering". The others follow by CreatedAt, at one, two and three hours old.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b-new:Registering", "a-old:Registering", "d-mtt:Registering",
                                                "c-done:Finished"}));

  // Voided: the sit-and-go leaves the list, the "mtt" shows as "Cancelled"
  // for an hour; each entrant has its cancellation notice until it
  // acknowledges it.
  {
    // find and cancelTournament run under the manager's mutex. The block ends before the next
    // Listed, which takes the same mutex.
    auto held = manager_->lock();
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find("a-old")));
    ASSERT_TRUE(manager_->cancelTournament(*manager_->find("d-mtt")));
  }
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b-new:Registering", "c-done:Finished", "d-mtt:Cancelled"}));
  EXPECT_EQ(NoticeTypes(0), (std::vector<std::string>{"a-old:result", "c-done:result"}));
  // Asking by id skips the list's selection, so the voided sit-and-go is still found.
  EXPECT_EQ(Views(*manager_, AccountID(0), "a-old")[0]["status"], "Cancelled");
  ASSERT_TRUE(Acknowledge(*manager_, "a-old", AccountID(0), "result", 0));
  EXPECT_EQ(NoticeTypes(0), (std::vector<std::string>{"c-done:result"}));
  auto result = TournamentResult(*manager_, AccountID(0), "a-old");
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["voided"], true);  // the result page ignores acknowledgements

  clock_->Advance(59min);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b-new:Registering", "c-done:Finished", "d-mtt:Cancelled"}));
  // Exactly one hour after the cancellation, the "mtt" is already gone: the hour's end is not
  // included.
  clock_->Advance(1min);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b-new:Registering", "c-done:Finished"}));

  // A finished tournament 25 hours on: gone from the list, still shown by id.
  clock_->Advance(24h);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"b-new:Registering"}));
  EXPECT_EQ(Listed(AccountID(0), "c-done"), (std::vector<std::string>{"c-done:Finished"}));
  EXPECT_EQ(Listed(AccountID(0), "nowhere"), (std::vector<std::string>{}));
}

TEST_F(TournamentListTest, ResultsOfOneTournament) {
  SNGTournament t = testing::SixMax("r");
  t.Status = std::string(kRunning);
  for (int m = 0; m < 3; ++m) {
    SNGPlayer p = Member(m, 100);
    p.Seat = m;
    // With the start acknowledged, the only notice left to expect is a result.
    p.StartAck = true;
    t.Players.push_back(p);
  }
  t.Players[2].Place = 3;  // a play-money place without a prize
  ASSERT_TRUE(Save(t));
  EXPECT_EQ(NoticeTypes(2), (std::vector<std::string>{"r:result"}));
  auto placed = TournamentResult(*manager_, AccountID(2), "r");
  ASSERT_TRUE(placed);
  EXPECT_EQ((*placed)["ordinal"], "3rd");
  // An entrant still playing, an account that never entered and an unknown tournament all get the
  // same error, so a caller cannot tell them apart by it.
  for (const auto& [account, id] : std::vector<std::pair<std::string, std::string>>{
           {AccountID(0), "r"}, {AccountID(5), "r"}, {AccountID(2), "nowhere"}}) {
    auto r = TournamentResult(*manager_, account, id);
    ASSERT_FALSE(r) << account << " " << id;
    EXPECT_TRUE(base::Is(r.error(), kTournamentResultNotFound));
  }
}

TEST_F(TournamentListTest, LiveStacksComeFromTheOpenTable) {
  Enter(Play("live", 100, {60, 40}), 6);
  Pass();
  // A copy of the record, but its Table points to the manager's open table, so the hand played
  // through it below also appears in the manager's views.
  SNGTournament t = Held("live");
  ASSERT_EQ(t.Status, kRunning);
  ASSERT_NE(t.Table, nullptr);
  ASSERT_TRUE(testing::PlayHand(*t.Table->sess, *clock_));
  // The hand is settled at the table but not yet stored: the view follows
  // the table.
  const harness::View table = t.Table->sess->View(-1);
  const ojson v = Views(*manager_, AccountID(0), "live")[0];
  // Recomputed from the players shown, so the table's own "players", "high" and "low" must agree
  // with the rows of the same view.
  int64_t high = 0;
  int64_t low = INT64_MAX;
  int64_t alive = 0;
  std::vector<int64_t> shown;
  for (const auto& p : v["players"]) {
    const int64_t seat = p["seat"].get<int64_t>();
    EXPECT_EQ(p["stack"], table.Seats[static_cast<size_t>(seat)].Stack);
    shown.push_back(p["stack"].get<int64_t>());
    high = std::max(high, p["stack"].get<int64_t>());
    low = std::min(low, p["stack"].get<int64_t>());
    ++alive;
  }
  // Guards the test itself: had no chips moved, live and stored stacks would be equal and the
  // checks above would prove nothing.
  EXPECT_NE(shown, std::vector<int64_t>(6, 1500)) << "the all-in hand moved no chips";
  EXPECT_EQ(t.Snapshot.Stacks, std::vector<int64_t>(6, 1500)) << "the record is not settled yet";
  ASSERT_EQ(v["tables"].size(), 1u);
  EXPECT_EQ(base::DumpJSON(v["tables"][0]),
            fmt::format(R"({{"id":"live-table","number":1,"players":{},"high":{},"low":{},"isYours":true}})", alive,
                        high, low));
  EXPECT_EQ(v["tableId"], "live-table");
  EXPECT_EQ(v["level"], t.Table->sess->TournamentSnapshot().Level);
  EXPECT_EQ(v["nowMs"], clock_->Now().UnixMilli());
  // The same open table as one table of a coordinated record: stacks come
  // from the session's current checkpoint, not from the stale stored one.
  SNGTournament c = CloneSNG(t);
  c.Kind = "mtt";
  c.Table = nullptr;
  TableState state;
  state.ID = "live-table";
  state.Number = 1;
  // Deliberately wrong, like level 99 below: a view that read the stored checkpoint would show
  // stacks of 1 and level 99.
  state.Snapshot.Stacks = std::vector<int64_t>(6, 1);
  state.Snapshot.Level = 99;
  state.Entry = t.Table;
  c.Tables = {state};
  // Ties each player to the one table; stacks are then looked up there by seat.
  for (auto& p : c.Players) p.TableID = "live-table";
  const harness::TournamentSnapshot checkpoint = t.Table->sess->TournamentSnapshot();
  {
    // CoordinatedView expects the caller to hold the mutex, unlike Views above, which takes it
    // itself.
    auto held = manager_->lock();
    const ojson cv = CoordinatedView(c, AccountID(0), false, clock_->Now());
    for (size_t i = 0; i < c.Players.size(); ++i) {
      EXPECT_EQ(cv["players"][i]["stack"], checkpoint.Stacks.at(static_cast<size_t>(c.Players[i].Seat))) << i;
    }
    EXPECT_EQ(cv["level"], checkpoint.Level);
    ASSERT_EQ(cv["tables"].size(), 1u);
    EXPECT_EQ(cv["tables"][0]["players"], 6);
    EXPECT_EQ(cv["tables"][0]["isYours"], true);
    EXPECT_EQ(cv["tableId"], "live-table");
    // Retired, the table leaves the list and its level no longer counts.
    c.Tables[0].RetiredAt = clock_->Now();
    const ojson retired = CoordinatedView(c, AccountID(0), false, clock_->Now());
    EXPECT_EQ(retired["tables"].size(), 0u);
    // Neither the live level nor the stored 99 is used once the only table is retired.
    EXPECT_EQ(retired["level"], 0);
  }
  // Every member has a start notice until it acknowledges it.
  EXPECT_EQ(NoticeTypes(0), (std::vector<std::string>{"live:start"}));
  const SNGPlayer& me = t.Players[0];
  // The acknowledgement carries the assignment of the seating it answers, taken from the member's
  // own record.
  ASSERT_TRUE(Acknowledge(*manager_, "live", AccountID(0), "start", me.Assignment));
  EXPECT_EQ(NoticeTypes(0), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace cardora::tournament
