/*
 * Checks the display names, prize texts, bot profiles and bot admission of tournaments. Each test
 * starts from the small six-player no-bot record that sng builds and changes only the fields its
 * case is about. Amounts are in millionths of a dollar for real money, so 5000000 stands for $5.
 */
#include "tournament/names.h"

#include <gtest/gtest.h>

namespace cardora::tournament {
namespace {

SNGTournament sng(bool real, int64_t entry) {
  SNGTournament t;
  t.Kind = "sng";
  t.Game = "nlhe";
  t.MaxPlayers = 6;
  t.RealMoney = real;
  t.Config.Entry = entry;
  return t;
}

TEST(Names, DisplayNames) {
  // A case is a change to the $5 base tournament and the name expected afterwards. The lambdas
  // capture nothing, which lets them convert to a plain function pointer.
  struct Case {
    const char* want;
    void (*change)(SNGTournament&);
  };
  // The case with MaxPlayers 9 still expects "6-max", because the format follows what Capacity
  // returns and not the raw field.
  const Case cases[] = {
      {"$0.01 6-max", [](SNGTournament& t) { t.Config.Entry = 10000; }},
      {"$2 6-max", [](SNGTournament& t) { t.Config.Entry = 2000000; }},
      {"$5.50 6-max", [](SNGTournament& t) { t.Config.Entry = 5500000; }},
      {"$5 6-max Turbo 2R1A",
       [](SNGTournament& t) {
         t.ProfileLabel = "Turbo";
         t.Config.Purchases.Rebuys = 2;
         t.Config.Purchases.AddonAfterLevel = 4;
       }},
      {"$5 6-max 0R1A", [](SNGTournament& t) { t.Config.Purchases.AddonAfterLevel = 1; }},
      {"$5 6-max", [](SNGTournament& t) { t.ProfileLabel = " Normal "; }},
      {"$5 6-max", [](SNGTournament& t) { t.ProfileLabel = "STANDARD"; }},
      {"$5 6-max", [](SNGTournament& t) { t.MaxPlayers = 9; }},
      {"$5 Heads-Up", [](SNGTournament& t) { t.MaxPlayers = 2; }},
      {"$5 12man", [](SNGTournament& t) { t.MaxPlayers = 12; }},
      {"$5 MTT", [](SNGTournament& t) { t.Kind = "mtt"; }},
      {"$5 4-max MTT", [](SNGTournament& t) { t.Kind = "mtt"; t.SeatsPerTable = 4; }},
      {"$5 Heads-Up MTT", [](SNGTournament& t) { t.Kind = "mtt"; t.SeatsPerTable = 2; }},
      {"1000 6-max Deep", [](SNGTournament& t) { t.RealMoney = false; t.Config.Entry = 1000; t.ProfileLabel = "Deep"; }},
      {"Friday Special", [](SNGTournament& t) { t.CustomName = "Friday Special"; }},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one case's change from leaking into the next.
    SNGTournament t = sng(true, 5000000);
    c.change(t);
    EXPECT_EQ(TournamentDisplayName(t), c.want);
  }
}

TEST(Names, PrizeLabels) {
  const struct {
    bool real;
    int64_t amount;
    const char* want;
  } cases[] = {
      {true, 1500000, "$1.50"}, {true, 1000000, "$1.00"}, {true, 1234567, "$1.234567"}, {true, 10000, "$0.01"},
      {true, 0, "$0.00"},       {true, 10, "$0.00001"},   {false, 1500, "1500 play chips"},
  };
  // The entry can be 0 here since the label depends only on RealMoney and the amount passed in.
  for (const auto& c : cases) EXPECT_EQ(TournamentPrizeLabel(sng(c.real, 0), c.amount), c.want) << c.amount;
}

TEST(Names, BotProfilesNameEachBot) {
  SNGTournament t = sng(false, 100);
  SNGPlayer member;
  member.Name = "Player0";
  member.AccountID = "acc_0";
  SNGPlayer bot;
  bot.Name = "Robo";
  bot.PlayerID = "bot:k1";
  bot.Bot = true;
  t.Players = {member, bot};
  const auto profiles = TournamentBotProfiles(t);
  // ASSERT ends the test on a wrong size, before at() could throw for a missing name.
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles.at("Robo"), bot::ArchetypeForIdentity("bot:k1"));
}

// Real money follows the club's real-money bot rule: whole cents below a
// dollar, a bot game, a sit-and-go.
TEST(Names, RealMoneyBotsFollowTheClubRule) {
  SNGTournament t = sng(true, 500000);
  t.Config.Payouts = {65, 35};
  EXPECT_TRUE(TournamentBotsAllowed(&t));
  t.Config.Entry = 5000000;
  EXPECT_FALSE(TournamentBotsAllowed(&t));
  // The entry goes back to the accepted 50 cents, so the refusal that follows comes from the kind
  // alone.
  t.Config.Entry = 500000;
  t.Kind = "mtt";
  EXPECT_FALSE(TournamentBotsAllowed(&t));
}

}  // namespace
}  // namespace cardora::tournament
