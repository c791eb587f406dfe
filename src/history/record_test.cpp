/*
 * Checks a hand record in its two forms, the plain-text history and the JSON, and the helpers that
 * format amounts, hand numbers and tournament lines. Two sample hands, one in play chips and one
 * in USDC cents, feed both the golden-file comparison and the JSON round trip, so a change to
 * either hand also changes the text the golden files must hold. The remaining tests build small
 * records or strings of their own and look for single lines.
 */
#include "history/record.h"

#include <climits>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "history/amount.h"

namespace cardora::history {
namespace {

// Binary mode keeps line endings as stored, since the comparison is byte for byte. A file that
// cannot be opened yields an empty string, so the comparison with the hand's text fails rather
// than being skipped.
std::string ReadFile(const std::string& name) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The amounts agree with the lines: Alice and Bob each put in 6 + 34 = 40, and Alice wins the pot
// of 80, ending at 200 - 40 + 80 = 240. Cara has a seat but is not dealt in, so her stack does not
// move.
Record PlayHand() {
  Record r;
  r.ID = "12345";
  r.TableID = "t-1";
  r.TableName = "Maple";
  r.Number = 7;
  r.Game = "nlhe";
  r.GameName = "No-Limit Hold'em";
  r.Currency = "PLAY";
  r.Layout = 6;
  r.Button = 2;
  r.StartedAt = base::Time::Date(2026, 3, 1, 12, 34, 56, 500'000'000);
  r.EndedAt = base::Time::Date(2026, 3, 1, 12, 36, 1);
  r.Stakes = {.SmallBlind = 1, .BigBlind = 2};
  r.Seats = {
      {.Contributed = 40, .Seat = 0, .Name = "Alice", .Played = true, .StartingStack = 200, .EndingStack = 240, .Net = 40},
      {.Contributed = 40, .Seat = 2, .Name = "Bob", .Played = true, .StartingStack = 150, .EndingStack = 110, .Net = -40},
      {.Seat = 4, .Name = "Cara", .StartingStack = 300, .EndingStack = 300},
  };
  r.Lines = {
      "Hand #12345 \u2014 No-Limit Hold'em",
      "Dealer: Alice posts the small blind 1",
      "Dealer: Bob posts the big blind 2",
      "Alice raises to 6",
      "Dealer: Bob calls 6",
      "Dealer: Flop: [Ah Kd 7c]",
      "Bob checks",
      "Alice bets 34",
      "Bob calls 34",
      "Dealer: Turn: [Ah Kd 7c] [2s]",
      "Bob checks",
      "Alice checks",
      "Dealer: River: [Ah Kd 7c 2s] [9h]",
      "Bob checks",
      "Alice checks",
      "Alice shows [As Qs] (a pair of Aces)",
      "Bob mucks",
      "Dealer: Alice wins 80 (high)",
  };
  return r;
}

// Amounts are cents. Dan and Eve each put in 5 + 1202 = 1207 and Finn 5, a pot of 2419; less the
// rake of 120 that leaves the 2299 Dan wins, so he ends at 5000 - 1207 + 2299 = 6092. The two rake
// shares of 60 add up to the rake, which is below its cap. EndedAt stays unset.
Record UsdcHand() {
  Record r;
  r.ID = "h-7f3a";
  r.TableID = "cash-9";
  r.TableName = "Harbor";
  r.Number = 42;
  r.Game = "plo";
  r.GameName = "Pot-Limit Omaha";
  r.Currency = "USDC";
  r.Layout = 9;
  r.Button = 0;
  r.StartedAt = base::Time::Date(2026, 3, 1, 9, 5, 0, 123'456'780);
  r.Stakes = {.SmallBlind = 25, .BigBlind = 50, .Ante = 5};
  r.Rake = 120;
  r.RakeBasisPoints = 500;
  r.RakeCap = 300;
  r.Seats = {
      {.Contributed = 1207, .RakePaid = 60, .Seat = 0, .Name = "Dan", .Played = true, .StartingStack = 5000,
       .EndingStack = 6092, .Net = 1092},
      {.Contributed = 1207, .RakePaid = 60, .Seat = 3, .Name = "Eve", .Played = true, .StartingStack = 4000,
       .EndingStack = 2793, .Net = -1207},
      {.Seat = 6, .Name = "Gus", .StartingStack = 1000, .EndingStack = 1000},
      {.Contributed = 5, .Seat = 8, .Name = "Finn", .Bot = true, .Played = true, .StartingStack = 1000,
       .EndingStack = 995, .Net = -5},
  };
  r.Lines = {
      "Dealer: Dan posts the ante 5", "Dealer: Eve posts the ante 5", "Dealer: Finn posts the ante 5",
      "Eve raises to 1202",           "Finn folds",                    "Dan calls 1202",
      "Dealer: Showdown",             "Dealer: Dan wins 2299 (high)",
  };
  return r;
}

TEST(RecordText, MatchesGoldenFiles) {
  EXPECT_EQ(PlayHand().Text(), ReadFile("play_hand.txt"));
  EXPECT_EQ(UsdcHand().Text(), ReadFile("usdc_hand.txt"));
}

TEST(RecordText, StakesLine) {
  struct Case {
    std::string currency;
    Stakes stakes;
    std::string line;
  };
  // Parts whose amounts are zero are left out, and the others come in a fixed order: blinds, limit
  // bets, ante, bring-in. For USDC the amounts are cents, so 25 is written $0.25.
  const Case cases[] = {
      {"PLAY", {.SmallBlind = 1, .BigBlind = 2}, "Stakes: blinds 1/2 (PLAY chips)\n"},
      {"USDC", {.SmallBlind = 25, .BigBlind = 50}, "Stakes: blinds $0.25/$0.50 (USDC chips)\n"},
      {"PLAY", {.SmallBet = 4, .BigBet = 8}, "Stakes: limit bets 4/8 (PLAY chips)\n"},
      {"TOURNAMENT", {.SmallBlind = 50, .BigBlind = 100, .Ante = 10}, "Stakes: blinds 50/100; ante 10 (TOURNAMENT chips)\n"},
      {"PLAY", {.Ante = 1, .BringIn = 2, .SmallBet = 5, .BigBet = 10},
       "Stakes: limit bets 5/10; ante 1; bring-in 2 (PLAY chips)\n"},
      {"USDC", {.SmallBlind = 5, .BigBlind = 10, .Ante = 1, .BringIn = 3, .SmallBet = 10, .BigBet = 20},
       "Stakes: blinds $0.05/$0.10; limit bets $0.10/$0.20; ante $0.01; bring-in $0.03 (USDC chips)\n"},
  };
  for (const Case& c : cases) {
    Record r;
    r.Currency = c.currency;
    r.Stakes = c.stakes;
    EXPECT_NE(r.Text().find(c.line), std::string::npos) << c.line;
  }
}

TEST(RecordText, RakeLine) {
  struct Case {
    int64_t rake, basis_points, cap;
    std::string line;
  };
  // The rate decides whether rake is shown, not the amount: rake 0 at 1 basis point still prints
  // its line, while rake 12 at rate 0 drops both that line and the seat's contribution. Basis
  // points are hundredths of a percent, so 12345 reads 123.45%.
  const Case cases[] = {
      {12, 500, 300, "Summary\nRake: 12 (5.00%; cap 300)\nSeat 1: Ann -12 (88 chips); contributed 12; rake 12\n"},
      {0, 1, 0, "Summary\nRake: 0 (0.01%; cap 0)\nSeat 1: Ann -12 (88 chips); contributed 12; rake 12\n"},
      {7, 12345, 9, "Summary\nRake: 7 (123.45%; cap 9)\nSeat 1: Ann -12 (88 chips); contributed 12; rake 12\n"},
      {12, 0, 300, "Summary\nSeat 1: Ann -12 (88 chips)\n"},
  };
  for (const Case& c : cases) {
    Record r;
    r.Currency = "PLAY";
    r.Rake = c.rake;
    r.RakeBasisPoints = c.basis_points;
    r.RakeCap = c.cap;
    r.Seats = {{.Contributed = 12, .RakePaid = 12, .Name = "Ann", .Played = true, .StartingStack = 100,
                .EndingStack = 88, .Net = -12}};
    EXPECT_NE(r.Text().find(c.line), std::string::npos) << c.line;
  }
}

TEST(RecordText, TournamentLineAndUnsetTime) {
  Record r;
  r.ID = "77";
  r.TournamentNumber = 3;
  r.TournamentName = "Sunday";
  r.Currency = "TOURNAMENT";
  // INT64_MIN has no positive counterpart in 64 bits, so formatting must not simply negate it. Net
  // also differs on purpose from EndingStack - StartingStack, which would end in 803: the text
  // must show the stored value.
  r.Seats = {{.Seat = 1, .Name = "Zed", .Played = true, .StartingStack = -5, .EndingStack = INT64_MIN, .Net = INT64_MIN}};
  std::string text = r.Text();
  // The tournament number is padded to nine digits, and a start time that was not set is still
  // printed.
  EXPECT_NE(text.find("\nTournament: Sunday (#000000003)\nStarted: 0001-01-01T00:00:00Z\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Seat 2: Zed (-5 chips)\n"), std::string::npos);
  EXPECT_NE(text.find("Seat 2: Zed -9223372036854775808 (-9223372036854775808 chips)\n"), std::string::npos);
}

TEST(Amount, FormatsByCurrency) {
  struct Case {
    std::string currency;
    int64_t amount;
    std::string text;
  };
  // The minus sign goes before the dollar sign, and cents take two digits, so 5 is $0.05. The
  // match on currency is exact: "usdc" in lower case is written as plain chips.
  const Case cases[] = {
      {"USDC", -105, "-$1.05"},
      {"USDC", 5, "$0.05"},
      {"USDC", 0, "$0.00"},
      {"USDC", 123456, "$1234.56"},
      {"USDC", INT64_MAX, "$92233720368547758.07"},
      {"USDC", INT64_MIN, "-$92233720368547758.08"},
      {"PLAY", -105, "-105"},
      {"TOURNAMENT", 2500, "2500"},
      {"", 7, "7"},
      {"usdc", 105, "105"},
  };
  for (const Case& c : cases) EXPECT_EQ(Amount(c.currency, c.amount), c.text) << c.currency << " " << c.amount;
}

// The hand's ID is used as written, leading zeros included, when it is all digits and fits an
// unsigned 64-bit integer; the largest such value is 18446744073709551615. Anything else,
// including a signed or empty ID, falls back to the number, which may itself be negative.
TEST(NumberLabel, UsesDecimalIdsOnly) {
  EXPECT_EQ(NumberLabel("12345", 9), "12345");
  EXPECT_EQ(NumberLabel("0042", 9), "0042");
  EXPECT_EQ(NumberLabel("18446744073709551615", 9), "18446744073709551615");
  EXPECT_EQ(NumberLabel("18446744073709551616", 9), "9");  // beyond 64 bits
  EXPECT_EQ(NumberLabel("h-12", 9), "9");
  EXPECT_EQ(NumberLabel("-12", 9), "9");
  EXPECT_EQ(NumberLabel("+12", 9), "9");
  EXPECT_EQ(NumberLabel("", -3), "-3");
}

TEST(TournamentText, LabelAndInsertion) {
  EXPECT_EQ(TournamentLabel("Daily", 7), "Daily (#000000007)");
  // Nine digits is a minimum width; a number with ten is not cut.
  EXPECT_EQ(TournamentLabel("Big", 1234567890), "Big (#1234567890)");

  const std::string text = "Hand #1 \u2014 Razz\nHand ID: 1\nTable: T, 8-max, button Seat 1\nStarted: 2026-01-01T00:00:00Z\nx\n";
  const std::string want =
      "Hand #1 \u2014 Razz\nHand ID: 1\nTable: T, 8-max, button Seat 1\nTournament: Daily (#000000007)\n"
      "Started: 2026-01-01T00:00:00Z\nx\n";
  std::string once = AddTournamentText(text, "Daily", 7);
  EXPECT_EQ(once, want);
  // Adding the line twice must change nothing, and a line already present wins even over another
  // name and number.
  EXPECT_EQ(AddTournamentText(once, "Daily", 7), want);
  EXPECT_EQ(AddTournamentText(once, "Other", 8), want);
  // Zero and negative numbers mean no tournament, so the text is returned as it was.
  EXPECT_EQ(AddTournamentText(text, "Daily", 0), text);
  EXPECT_EQ(AddTournamentText(text, "Daily", -1), text);
  // The line normally goes right before "Started:"; with no such line it is put at the front.
  EXPECT_EQ(AddTournamentText("no start line\n", "Daily", 7), "Tournament: Daily (#000000007)\nno start line\n");
}

// Only the first table line loses its ID, so the same words later in the text stay. When the ID
// does not match, the text comes back unchanged.
TEST(DisplayText, DropsTheTableIdOnce) {
  const std::string text = "Hand #1\nTable: Maple (t-1), 6-max, button Seat 1\nTable: Maple (t-1), again\n";
  EXPECT_EQ(DisplayText(text, "Maple", "t-1"),
            "Hand #1\nTable: Maple, 6-max, button Seat 1\nTable: Maple (t-1), again\n");
  EXPECT_EQ(DisplayText(text, "Maple", "t-2"), text);
}

TEST(RecordJson, KeysOrderAndOmissions) {
  Record r = PlayHand();
  r.Lines = {"Alice wins 80"};
  r.Seats.resize(1);
  // Set to show that frames stay out of the JSON: the expected text has no replay key.
  r.Replay = {{.Label = "Hand starts", .View = "{}"}};
  EXPECT_EQ(base::DumpJSON(ToJson(r)),
            R"({"rake":0,"rakeBasisPoints":0,"rakeCap":0,"id":"12345","tableId":"t-1","tableName":"Maple",)"
            R"("tableGame":"","fileStakes":"","number":7,"game":"nlhe","gameName":"No-Limit Hold'em",)"
            R"("currency":"PLAY","layout":6,"button":2,"startedAt":"2026-03-01T12:34:56.5Z",)"
            R"("endedAt":"2026-03-01T12:36:01Z","stakes":{"smallBlind":1,"bigBlind":2,"ante":0,"bringIn":0,)"
            R"("smallBet":0,"bigBet":0},"seats":[{"contributed":40,"rakePaid":0,"seat":0,"name":"Alice",)"
            R"("playerId":"","bot":false,"played":true,"startingStack":200,"endingStack":240,"net":40}],)"
            R"("lines":["Alice wins 80"]})");

  // Fills the keys that the first record leaves out, and leaves both times unset.
  Record t;
  t.TournamentID = "tn-1";
  t.TournamentNumber = 9;
  t.TournamentName = "Daily";
  t.Runouts = 2;
  t.Boards = {{"Ah", "Kd", "7c", "2s", "9h"}, {"Ah", "Kd", "7c", "3s", "Th"}};
  t.Seats = {{.Seat = 1, .AccountID = "acc-1"}};
  std::string json = base::DumpJSON(ToJson(t));
  EXPECT_TRUE(json.starts_with(R"({"tournamentId":"tn-1","tournamentNumber":9,"tournamentName":"Daily","runouts":2,)"
                               R"("boards":[["Ah","Kd","7c","2s","9h"],["Ah","Kd","7c","3s","Th"]],"rake":0,)"))
      << json;
  EXPECT_NE(json.find(R"("startedAt":"0001-01-01T00:00:00Z","endedAt":"0001-01-01T00:00:00Z")"), std::string::npos);
  EXPECT_NE(json.find(R"("playerId":"","accountId":"acc-1","bot":false)"), std::string::npos);
  EXPECT_NE(json.find(R"("seats":[{)"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("lines":[]})")) << json;
}

TEST(RecordJson, ReadsBackWhatItWrites) {
  for (Record r : {PlayHand(), UsdcHand()}) {
    // Neither sample hand sets these, so they are added to cover optional keys. The hands have no
    // replay frames, which the JSON would not carry, so full equality can be expected.
    r.TournamentID = "x";
    r.Boards = {{"Ah"}, {"Kd"}};
    auto back = ParseRecord(base::DumpJSON(ToJson(r)));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, r);
  }
  auto empty = ParseRecord("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, Record{});

  // In turn: a string for an integer, a time that does not parse, a fraction inside a seat, a top
  // level that is not an object, a wrong item in a list, and broken syntax. All must fail with the
  // same base error, whichever stage finds them.
  for (std::string_view bad : {R"({"number":"7"})", R"({"startedAt":"yesterday"})", R"({"seats":[{"net":1.5}]})",
                               R"([1])", R"({"lines":[1]})", "{"}) {
    auto parsed = ParseRecord(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_TRUE(base::Is(parsed.error(), kBadRecord)) << parsed.error();
  }
}

}  // namespace
}  // namespace cardora::history
