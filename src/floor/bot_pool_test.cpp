/*
 * Checks the bot pool through its public methods and the budget it shares. The first tests fix
 * which identity each number gives and how a claim's answer (granted, refused, failed) decides
 * whether that number is used, partly against a real SQLite file. The Pool tests then cover cash
 * rosters and sit-and-go entries, and the last test drives random operations beside a simple model
 * of the expected state. Every pool borrows its SharedRng and BotSeatBudget, so both are declared
 * before it and outlive it.
 */
#include "floor/bot_pool.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/pcg.h"
#include "base/time.h"
#include "store/store.h"
#include "store/test_util.h"

namespace cardora::floor {
namespace {

using store::testing::SqliteCli;
using store::testing::TempDir;

// Works out the expected identity from the number alone, without a pool, so a test can compare it
// with what a pool issued: number 0 gives the player id "bot:AmberFox".
BotIdentity identityOf(uint64_t n) { return {botScreenName(n), "bot:" + legacyBotKey(n)}; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// How many of the pool's bots stand on each number of cash tables.
std::map<size_t, size_t> tableCounts(const BotPool& pool) {
  std::map<size_t, size_t> counts;
  for (const PooledBot& bot : pool.bots()) ++counts[bot.cash.size()];
  return counts;
}

// A set drops repeats, so comparing its size with the roster's shows whether a bot was seated
// twice.
std::set<std::string> playerIDs(const std::vector<BotIdentity>& roster) {
  std::set<std::string> ids;
  for (const BotIdentity& id : roster) ids.insert(id.PlayerID);
  return ids;
}

// The two pools get different seeds and must still agree, since an identity depends on its number
// and not on the random source.
TEST(BotIdentities, TwoPoolsIssueTheSameSequence) {
  SharedRng rngA(1, 1), rngB(2, 2);
  BotSeatBudget budgetA, budgetB;
  BotPool a(rngA, budgetA), b(rngB, budgetB);
  for (uint64_t n = 0; n < 600; ++n) {
    const BotIdentity got = a.newBotIdentityLocked();
    ASSERT_EQ(got, b.newBotIdentityLocked()) << n;
    ASSERT_EQ(got, identityOf(n)) << n;
  }
  EXPECT_EQ(a.nextBotIdentity(), 600u);
  EXPECT_EQ(identityOf(0).PlayerID, "bot:AmberFox");
}

// One "bot:" prefix at most is taken off before the lookup, and case counts. AtlasFox belongs to
// number 1, which this pool has not issued yet, so it is unknown although it is a valid bot name.
TEST(BotIdentities, KnownWithOrWithoutPrefix) {
  SharedRng rng(1, 1);
  BotSeatBudget budget;
  BotPool pool(rng, budget);
  EXPECT_FALSE(pool.knownBotIdentity("AmberFox"));
  pool.newBotIdentityLocked();
  const struct {
    const char* key;
    bool known;
  } cases[] = {{"AmberFox", true},  {"bot:AmberFox", true}, {"amberfox", false}, {"bot:bot:AmberFox", false},
               {"AtlasFox", false}, {"bot:", false},        {"", false},         {"PokerFaceLena", false}};
  for (const auto& c : cases) EXPECT_EQ(pool.knownBotIdentity(c.key), c.known) << c.key;
}

// Claims on a real database file.
class BotClaims : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("club.db");
    open();
  }
  // Resetting first closes the old store before the same file is opened again, so a second call
  // acts as a server restart. The ASSERT leaves only this helper, not the test that called it.
  void open() {
    store.reset();
    auto opened = store::Store::Open(path, clock);
    ASSERT_TRUE(opened) << opened.error();
    store = std::move(*opened);
  }
  // name|player_id, one per line, in claim order.
  std::string claimed() {
    auto r = SqliteCli(path, "SELECT name, player_id FROM bot_transfer_recipients ORDER BY rowid");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  base::ManualClock clock{base::Time::Unix(1'800'000'000)};
  TempDir dir;
  std::string path;
  std::unique_ptr<store::Store> store;
  SharedRng rng{7, 7};
  BotSeatBudget budget;
};

// The member's lower-case name blocks the bot's mixed-case one, so the claim must ignore case.
// Number 0 is tried and consumed, number 1 is issued, and the counter stands at 2.
TEST_F(BotClaims, AMemberHoldingTheNameInAnotherCaseSkipsThatNumber) {
  const std::string taken = lower(botScreenName(0));
  ASSERT_NE(taken, botScreenName(0));
  ASSERT_TRUE(store->CreateAccount(taken, "member@example.com", "a long password", 0));

  BotPool pool(rng, budget, claimThrough(*store));
  EXPECT_EQ(pool.newBotIdentityLocked(), identityOf(1));
  EXPECT_EQ(pool.nextBotIdentity(), 2u);
  EXPECT_FALSE(pool.knownBotIdentity("AmberFox"));
  EXPECT_TRUE(pool.knownBotIdentity("AtlasFox"));
  EXPECT_EQ(claimed(), botScreenName(1) + "|bot:AtlasFox\n");
}

// Six seats are asked for, but the pool fills to 24 before choosing, so 24 names are claimed in
// number order. After reopening, the same claims must be granted again: a refusal would skip a
// number and push the counter past 24, and a second row would change the claimed list.
TEST_F(BotClaims, ARestartIssuesTheSameIdentitiesAndTheStoreAcceptsThemAgain) {
  std::vector<BotIdentity> first;
  {
    BotPool pool(rng, budget, claimThrough(*store));
    pool.cashBotRoster("Mercury I", 6);
    for (const PooledBot& bot : pool.bots()) first.push_back(bot.identity);
  }
  ASSERT_EQ(first.size(), 24u);
  std::string want;
  for (uint64_t n = 0; n < 24; ++n) {
    EXPECT_EQ(first[n], identityOf(n));
    want += first[n].Name + "|" + first[n].PlayerID + "\n";
  }
  EXPECT_EQ(claimed(), want);

  open();
  BotSeatBudget budget2;
  BotPool again(rng, budget2, claimThrough(*store));
  again.cashBotRoster("Mercury I", 6);
  ASSERT_EQ(again.bots().size(), 24u);
  for (uint64_t n = 0; n < 24; ++n) EXPECT_EQ(again.bots()[n].identity, first[n]);
  EXPECT_EQ(again.nextBotIdentity(), 24u);  // nothing skipped
  EXPECT_EQ(claimed(), want);
}

TEST_F(BotClaims, AnotherBotHoldingTheNameSkipsThatNumber) {
  ASSERT_TRUE(*store->ClaimBotRecipient(botScreenName(0), "bot:Elsewhere"));
  BotPool pool(rng, budget, claimThrough(*store));
  EXPECT_EQ(pool.newBotIdentityLocked(), identityOf(1));
}

// An error is treated differently from a refusal: number 0 is still issued, after one attempt with
// no retry, and the error's text goes to the log behind a fixed prefix.
TEST(BotClaimFailures, AFailedClaimIsLoggedAndTheIdentityUsed) {
  SharedRng rng(1, 1);
  BotSeatBudget budget;
  std::vector<std::string> lines;
  std::vector<std::string> asked;
  BotPool pool(
      rng, budget,
      [&](std::string_view name, std::string_view playerID) -> base::Result<bool> {
        asked.push_back(fmt::format("{}|{}", name, playerID));
        return base::Fail("store: database is locked");
      },
      [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(pool.newBotIdentityLocked(), identityOf(0));
  EXPECT_TRUE(pool.knownBotIdentity("bot:AmberFox"));
  EXPECT_EQ(asked, std::vector<std::string>{botScreenName(0) + "|bot:AmberFox"});
  EXPECT_EQ(lines, std::vector<std::string>{"reserve bot transfer name: store: database is locked"});
}

// Numbers 0 and 1 are refused, so the first call returns 2; the second tries 3, is refused, and
// returns 4, leaving the counter at 5.
TEST(BotClaimFailures, RefusedNumbersAreConsumed) {
  SharedRng rng(1, 1);
  BotSeatBudget budget;
  // Refuses the names of identities 0, 1 and 3.
  const std::set<std::string> refused = {botScreenName(0), botScreenName(1), botScreenName(3)};
  BotPool pool(rng, budget, [&](std::string_view name, std::string_view) -> base::Result<bool> {
    return !refused.contains(std::string(name));
  });
  EXPECT_EQ(pool.newBotIdentityLocked(), identityOf(2));
  EXPECT_EQ(pool.newBotIdentityLocked(), identityOf(4));
  EXPECT_EQ(pool.nextBotIdentity(), 5u);
  for (const char* key : {"AmberFox", "AtlasFox", "BlueFox"}) EXPECT_FALSE(pool.knownBotIdentity(key)) << key;
}

class Pool : public ::testing::Test {
 protected:
  SharedRng rng{55, 24};
  BotSeatBudget budget;
  BotPool pool{rng, budget};
};

TEST_F(Pool, ARosterTakesDifferentBotsFromTheLeastUsed) {
  auto first = pool.cashBotRoster("Mercury I", 6);
  EXPECT_EQ(pool.bots().size(), 24u);
  EXPECT_EQ(playerIDs(first).size(), 6u);
  EXPECT_EQ(tableCounts(pool), (std::map<size_t, size_t>{{0, 18}, {1, 6}}));

  // The next 18 seats go to the 18 bots on no table.
  auto second = pool.cashBotRoster("Mercury II", 18);
  std::set<std::string> both = playerIDs(first);
  for (const auto& id : playerIDs(second)) EXPECT_TRUE(both.insert(id).second) << id;
  EXPECT_EQ(tableCounts(pool), (std::map<size_t, size_t>{{1, 24}}));
  for (const PooledBot& bot : pool.bots()) {
    EXPECT_EQ(bot.cash,
              std::vector<std::string>{playerIDs(first).contains(bot.identity.PlayerID) ? "Mercury I" : "Mercury II"});
  }
}

// Nine tables of eight seats are 72 places, exactly 24 bots times three tables, so every bot is at
// its limit. Each seat of the next table then needs a new bot, and these take numbers 24 to 29 in
// seat order.
TEST_F(Pool, BotsOnThreeTablesMakeRoomForNewOnes) {
  for (int t = 0; t < 9; ++t) pool.cashBotRoster(fmt::format("Venus {}", t), 8);
  EXPECT_EQ(tableCounts(pool), (std::map<size_t, size_t>{{3, 24}}));
  auto roster = pool.cashBotRoster("Mars I", 6);
  ASSERT_EQ(pool.bots().size(), 30u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(roster[i], identityOf(24 + i));
}

// Here the table itself uses up the pool: after 24 seats every bot already stands on it, so the
// last six seats bring in new ones.
TEST_F(Pool, ATableLargerThanThePoolNeverTakesABotTwice) {
  auto roster = pool.cashBotRoster("Jupiter I", 30);
  EXPECT_EQ(playerIDs(roster).size(), 30u);
  EXPECT_EQ(pool.bots().size(), 30u);
}

// The second table first takes the 14 bots on no table and then 6 of the 10 on the first. Dropping
// the first table leaves its other 4 bots on none and 20 on one.
TEST_F(Pool, ARemovedTableLeavesEveryRoster) {
  pool.cashBotRoster("Saturn I", 10);
  pool.cashBotRoster("Saturn II", 20);
  pool.forgetTable("Saturn I");
  for (const PooledBot& bot : pool.bots()) {
    EXPECT_EQ(std::count(bot.cash.begin(), bot.cash.end(), "Saturn I"), 0);
  }
  EXPECT_EQ(tableCounts(pool), (std::map<size_t, size_t>{{0, 4}, {1, 20}}));
  pool.forgetTable("no such table");
  EXPECT_EQ(tableCounts(pool), (std::map<size_t, size_t>{{0, 4}, {1, 20}}));
}

// Among equally used bots every one is as likely: one seat taken and the
// table removed again, 24,000 times.
TEST_F(Pool, TheChoiceAmongTheLeastUsedIsUniform) {
  std::map<std::string, int> taken;
  for (int i = 0; i < 24'000; ++i) {
    ++taken[pool.cashBotRoster("Neptune I", 1)[0].PlayerID];
    pool.forgetTable("Neptune I");
  }
  ASSERT_EQ(taken.size(), 24u);
  for (const auto& [id, times] : taken) {
    // 24,000 draws over 24 bots give 1,000 each on average with a standard deviation near 31, so
    // the bounds lie almost five deviations away. The seed is fixed, so the outcome does not vary
    // between runs.
    EXPECT_GT(times, 850) << id;
    EXPECT_LT(times, 1150) << id;
  }
}

// Rosters are compared seat by seat, so the order counts too. Twenty tables of seven seats are 140
// places, more than the 72 that 24 bots can fill, so the comparison also covers a growing pool.
TEST_F(Pool, TheSameSeedGivesTheSameRosters) {
  SharedRng rng2(55, 24);
  BotSeatBudget budget2;
  BotPool other(rng2, budget2);
  for (int t = 0; t < 20; ++t) {
    const std::string table = fmt::format("Pluto {}", t);
    ASSERT_EQ(pool.cashBotRoster(table, 7), other.cashBotRoster(table, 7)) << table;
  }
}

TEST_F(Pool, ASitAndGoSkipsEnteredPlayersAndAssignedBots) {
  std::vector<std::string> entered = {"account:1", "account:2"};
  // Listing bots 0 to 22 as players leaves number 23 as the only possible choice, which makes the
  // result independent of the random order.
  for (uint64_t n = 0; n < 23; ++n) entered.push_back(identityOf(n).PlayerID);

  auto bot = pool.sngBot("sng-1", entered);
  ASSERT_TRUE(bot);
  EXPECT_EQ(*bot, identityOf(23));
  EXPECT_EQ(pool.bots()[23].sng, "sng-1");
  EXPECT_EQ(identityOf(23).PlayerID, "bot:LakeFox");
  EXPECT_TRUE(budget.holds("sng:sng-1:bot:LakeFox"));

  // Every other bot is entered, the last one assigned: none, and no growth.
  EXPECT_FALSE(pool.sngBot("sng-1", entered));
  EXPECT_FALSE(pool.sngBot("sng-2", entered));
  EXPECT_EQ(pool.bots().size(), 24u);
  EXPECT_EQ(budget.seats(), 1u);

  // Another tournament gets one of the free bots, never the assigned one.
  auto other = pool.sngBot("sng-2", {});
  ASSERT_TRUE(other);
  EXPECT_NE(*other, identityOf(23));
}

// The 120 keys use up the budget, so acquiring the chosen bot's key fails. No bot may be left
// marked as entered then, since it would count as busy without a key to give back.
TEST_F(Pool, AFullBudgetGivesNoBotAtOnce) {
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(budget.acquire(fmt::format("sng:elsewhere:{}", i)));
  EXPECT_FALSE(pool.sngBot("sng-1", {}));
  EXPECT_EQ(pool.bots().size(), 24u);
  for (const PooledBot& bot : pool.bots()) EXPECT_EQ(bot.sng, "");
  EXPECT_FALSE(pool.sngBot("", {}));
}

TEST_F(Pool, ReleasingSitAndGoBots) {
  // Three bots in sng-1, two in sng-2.
  std::map<std::string, std::string> drawn;
  for (const char* t : {"sng-1", "sng-1", "sng-1", "sng-2", "sng-2"}) drawn[pool.sngBot(t, {})->PlayerID] = t;
  ASSERT_EQ(drawn.size(), 5u);
  ASSERT_EQ(budget.seats(), 5u);
  // The map is ordered by player id, so the tournaments of a, b and c depend on the draw; the
  // wrong tournament is therefore worked out from each one's own.
  auto it = drawn.begin();
  const auto [a, aT] = *it++;
  const auto [b, bT] = *it++;
  const auto [c, cT] = *it++;

  pool.releaseSNGBot(a, aT == "sng-1" ? "sng-2" : "sng-1");  // not its tournament
  pool.releaseSNGBot("bot:NoSuchBot", aT);
  EXPECT_EQ(budget.seats(), 5u);
  pool.releaseSNGBot(a, aT);
  EXPECT_FALSE(budget.holds(fmt::format("sng:{}:{}", aT, a)));
  EXPECT_EQ(budget.seats(), 4u);

  // b keeps its entry, c is listed in another tournament, the other two are
  // not listed: only b stays assigned.
  pool.releaseSNGBots({{b, bT}, {c, cT == "sng-1" ? "sng-2" : "sng-1"}, {"bot:NoSuchBot", "sng-9"}});
  EXPECT_EQ(budget.seats(), 1u);
  EXPECT_TRUE(budget.holds(fmt::format("sng:{}:{}", bT, b)));
  for (const PooledBot& bot : pool.bots()) EXPECT_EQ(bot.sng, bot.identity.PlayerID == b ? bT : "");
}

// Random table builds and removals and random sit-and-go draws and releases
// (fixed seed), the invariants checked after every step.
TEST(BotPoolProperty, RostersAndEntriesKeepTheirBounds) {
  base::Pcg dice(2024, 55);
  SharedRng rng(9, 9);
  BotSeatBudget budget;
  BotPool pool(rng, budget);
  std::map<std::string, std::set<std::string>> rosters;  // table -> player ids
  std::map<std::string, std::set<std::string>> entries;  // tournament -> player ids
  std::map<std::string, std::string> assigned;           // bot player id -> tournament
  size_t size = 0;
  int tables = 0;

  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    const uint64_t roll = dice.Below(100);
    // Out of 100 rolls about 30 build a table, 25 remove one, 25 draw a bot, 12 release one and 8
    // end a tournament. A removal or release with nothing to act on falls through to the next
    // branch.
    if (roll < 30) {
      const std::string table = fmt::format("table-{}", tables++);
      auto roster = pool.cashBotRoster(table, 2 + dice.Below(9));
      auto ids = playerIDs(roster);
      ASSERT_EQ(ids.size(), roster.size()) << "a bot twice on one table";
      rosters[table] = ids;
    } else if (roll < 55 && !rosters.empty()) {
      auto it = std::next(rosters.begin(), static_cast<long>(dice.Below(rosters.size())));
      pool.forgetTable(it->first);
      rosters.erase(it);
    } else if (roll < 80) {
      const std::string t = fmt::format("sng-{}", dice.Below(12));
      std::vector<std::string> players(entries[t].begin(), entries[t].end());
      // Now and then a pooled bot entered as if restored, unknown to the pool.
      if (dice.Below(4) == 0 && !pool.bots().empty()) {
        players.push_back(pool.bots()[dice.Below(pool.bots().size())].identity.PlayerID);
        entries[t].insert(players.back());
      }
      players.push_back(fmt::format("account:{}", dice.Below(50)));
      auto bot = pool.sngBot(t, players);
      if (bot) {
        ASSERT_EQ(std::count(players.begin(), players.end(), bot->PlayerID), 0) << "an entered player";
        ASSERT_FALSE(assigned.contains(bot->PlayerID)) << "a bot entered elsewhere";
        assigned[bot->PlayerID] = t;
        entries[t].insert(bot->PlayerID);
      }
    } else if (roll < 92 && !assigned.empty()) {
      auto it = std::next(assigned.begin(), static_cast<long>(dice.Below(assigned.size())));
      pool.releaseSNGBot(it->first, it->second);
      entries[it->second].erase(it->first);
      assigned.erase(it);
    } else {
      // The tournament manager's pass: one tournament ends.
      const std::string ended = fmt::format("sng-{}", dice.Below(12));
      entries.erase(ended);
      std::erase_if(assigned, [&](const auto& a) { return a.second == ended; });
      // The ended tournament's bots are gone from the map by now, so the pool finds no entry for
      // them and frees them; the others match and stay.
      pool.releaseSNGBots(assigned);
    }

    ASSERT_GE(pool.bots().size(), size) << "the pool shrank";
    size = pool.bots().size();
    ASSERT_GE(size, 24u);
    std::map<std::string, std::set<std::string>> seen;
    for (const PooledBot& bot : pool.bots()) {
      ASSERT_LE(bot.cash.size(), 3u);
      for (const std::string& table : bot.cash) {
        ASSERT_TRUE(seen[table].insert(bot.identity.PlayerID).second) << "twice on " << table;
      }
      auto a = assigned.find(bot.identity.PlayerID);
      ASSERT_EQ(bot.sng, a == assigned.end() ? "" : a->second);
    }
    // seen is built from the bots, so it cannot contain a table without any; empty rosters are
    // dropped from the model before comparing. Equality catches both a lost seat and a forgotten
    // table that lingers.
    ASSERT_EQ(seen, [&] {
      auto live = rosters;
      std::erase_if(live, [](const auto& r) { return r.second.empty(); });
      return live;
    }());
    ASSERT_EQ(budget.seats(), assigned.size());
    ASSERT_EQ(budget.cashSeats(), 0u);
  }
  // No table here has more than 10 seats, so the pool can grow past 24 only when its bots reach
  // the three-table limit; this confirms that the run got that far.
  EXPECT_GT(pool.bots().size(), 24u);
}

}  // namespace
}  // namespace cardora::floor
