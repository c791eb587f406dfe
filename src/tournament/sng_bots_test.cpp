// Sit-and-go bots on a real file: which tournaments may take one, when the
// bot step tries, whom it picks, what a registration stores, and that the
// club funds are read at most once per treasury per step. The clock is
// manual and every draw comes from a seeded generator (or a script).
#include "tournament/sng_bots.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "base/pcg.h"
#include "base/sha256.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using testing::AccountID;

constexpr std::string_view kTreasury = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kOtherTreasury = "0x2222222222222222222222222222222222222222";
constexpr int64_t kRealEntry = 100000;  // $0.10, an entry bots may take

// The bot step's random function: a seeded generator, the attempt draws
// (0..99) optionally scripted first; every call is logged with the time.
class Draws {
 public:
  struct Call {
    base::Time at;
    int64_t n = 0;
    int64_t value = 0;
  };

  Draws(std::shared_ptr<base::ManualClock> clock, uint64_t seed) : clock_(std::move(clock)), pcg_(seed, 0x5eed) {}

  BoundedDraw fn() {
    return [this](int64_t n) {
      int64_t value = 0;
      if (n == 100 && !scripted.empty()) {
        value = scripted.front();
        scripted.pop_front();
      } else {
        value = pcg_.IntBelow(n);
      }
      calls.push_back({clock_->Now(), n, value});
      return value;
    };
  }
  // The attempts: the 0..99 draws.
  std::vector<Call> attempts() const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.n == 100) out.push_back(c);
    }
    return out;
  }

  std::deque<int64_t> scripted;
  std::vector<Call> calls;

 private:
  std::shared_ptr<base::ManualClock> clock_;
  base::Pcg pcg_;
};

class SNGBotsTest : public testing::SNGFixture {
 protected:
  void SetUp() override {
    testing::SNGFixture::SetUp();
    SetMaxRunning(8);
  }

  static SNGTournament Real(const std::string& id, std::string_view treasury = kTreasury) {
    SNGTournament t = Play(id, kRealEntry, {60, 40});
    t.RealMoney = true;
    t.Treasury = std::string(treasury);
    return t;
  }
  void Fund(std::string_view treasury, int64_t units) {
    raw_->Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                           "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', {}, 0, 0, "
                           "'club_deposit', 'funding:{}', '0xpayer', '2026-01-01T00:00:00Z')",
                           treasury, units, ++funding_));
  }
  // One bot step at the clock's time, then a second on.
  void Step(Draws& draws) {
    {
      auto lock = manager_->lock();
      auto r = manager_->maybeRegisterAutonomousSNGBot(clock_->Now(), draws.fn());
      ASSERT_TRUE(r) << r.error();
    }
    clock_->Advance(1s);
  }
  bool CanFill(const std::string& id) {
    auto lock = manager_->lock();
    const SNGTournament* t = manager_->find(id);
    return t != nullptr && manager_->canFillBots(*t);
  }
  size_t Bots(const std::string& id) {
    const SNGTournament t = Held(id);
    return static_cast<size_t>(std::count_if(t.Players.begin(), t.Players.end(), [](const SNGPlayer& p) { return p.Bot; }));
  }
  // Counts the club funds reads, answering from the store.
  void CountReads() {
    manager_->setClubFundsReader([this](std::string_view treasury) {
      ++reads_;
      return db_->ClubFunds(treasury);
    });
  }

  int funding_ = 0;
  int reads_ = 0;
};

TEST_F(SNGBotsTest, WhoMayTakeABotNow) {
  Fund(kTreasury, 10 * kRealEntry);
  struct Case {
    std::string name;
    std::function<void(SNGTournament&)> shape;
    int members;
    bool real;
    bool want;
  };
  const std::vector<Case> cases = {
      {"six-max 60/40 with players", [](SNGTournament&) {}, 2, false, true},
      {"an empty one", [](SNGTournament&) {}, 0, false, true},
      {"an mtt", [](SNGTournament& t) { t.Kind = "mtt"; }, 2, false, false},
      {"70/30", [](SNGTournament& t) { t.Config.Payouts = {70, 30}; }, 2, false, false},
      {"rebuys", [](SNGTournament& t) { t.Config.Purchases.Rebuys = 1; }, 2, false, false},
      {"a full field", [](SNGTournament&) {}, 6, false, false},
      {"running", [](SNGTournament& t) { t.Status = std::string(kRunning); }, 2, false, false},
      {"real money, funded", [](SNGTournament&) {}, 2, true, true},
      {"real money, nine seats count as six: five in", [](SNGTournament& t) { t.MaxPlayers = 9; }, 5, true, true},
      {"real money, nine seats count as six: six in", [](SNGTournament& t) { t.MaxPlayers = 9; }, 6, true, false},
      {"real money, an entry bots may not take", [](SNGTournament& t) { t.Config.Entry = 15000; }, 1, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = fmt::format("c{}", n++);
    SNGTournament t = c.real ? Real(id) : Play(id, 100, {60, 40});
    c.shape(t);
    // Saved as registering with its entrants, then given its status.
    const std::string status = t.Status;
    t.Status = std::string(kRegistering);
    Enter(t, c.members);
    if (status != kRegistering) {
      SNGTournament held = Held(id);
      held.Status = status;
      ASSERT_TRUE(Save(held));
    }
    EXPECT_EQ(CanFill(id), c.want) << c.name;
  }
}

TEST_F(SNGBotsTest, RealMoneyNeedsTheEntryAfterGuarantees) {
  // A guaranteed registering event of the same treasury holds 950000 of the
  // club's 1000000, leaving less than one entry.
  Fund(kTreasury, 1000000);
  SNGTournament guaranteed = Real("g");
  guaranteed.Kind = "mtt";
  guaranteed.Guarantee = 950000;
  guaranteed.ScheduledAt = clock_->Now() + 1h;
  ASSERT_TRUE(Save(guaranteed));
  Enter(Real("r"), 2);
  EXPECT_FALSE(CanFill("r"));
  Fund(kTreasury, kRealEntry - 50000 - 1);
  EXPECT_FALSE(CanFill("r"));
  Fund(kTreasury, 1);  // exactly the entry is left
  EXPECT_TRUE(CanFill("r"));

  // The funds a double reports, and a failed read.
  struct Case {
    base::Result<store::ClubFunds> funds;
    bool want;
  };
  const std::vector<Case> cases = {
      {store::ClubFunds{.Available = kRealEntry + 7, .Guarantees = 7}, true},
      {store::ClubFunds{.Available = kRealEntry + 7, .Guarantees = 8}, false},
      {store::ClubFunds{.Available = INT64_MIN, .Guarantees = 1}, false},
      {base::Fail("store: database is locked"), false},
  };
  for (const Case& c : cases) {
    manager_->setClubFundsReader([&](std::string_view) { return c.funds; });
    EXPECT_EQ(CanFill("r"), c.want) << (c.funds ? c.funds->Available - c.funds->Guarantees : -1);
  }
}

TEST_F(SNGBotsTest, TwoMembersGetBotsEightToSixteenSecondsApartWhileEmptyOnesWait) {
  Fund(kTreasury, 100 * kRealEntry);
  Enter(Play("fill", 100, {60, 40}), 2);
  ASSERT_TRUE(Save(Play("empty-play", 100, {60, 40})));
  ASSERT_TRUE(Save(Real("empty-real")));
  Draws draws(clock_, 11);
  const base::Time start = clock_->Now();
  std::vector<base::Time> joined;
  for (int i = 0; i < 400 && Held("fill").Status == kRegistering; ++i) {
    const size_t before = Bots("fill");
    const base::Time at = clock_->Now();
    Step(draws);
    if (Bots("fill") > before) joined.push_back(at);
    EXPECT_TRUE(Held("empty-play").Players.empty());
    EXPECT_TRUE(Held("empty-real").Players.empty());
  }
  EXPECT_EQ(Held("fill").Status, kRunning);
  ASSERT_EQ(joined.size(), 4u);
  // Attempts every 8 to 16 seconds; each goes on on a draw below 98, and
  // then a bot joins.
  const std::vector<Draws::Call> attempts = draws.attempts();
  base::Time previous = start;
  std::vector<base::Time> wanted;
  for (const auto& a : attempts) {
    EXPECT_GE(a.at - previous, 8s);
    EXPECT_LE(a.at - previous, 16s);
    previous = a.at;
    if (a.value < 98) wanted.push_back(a.at);
  }
  EXPECT_EQ(joined, wanted);
  // Once it runs, nothing is partly filled: the next attempt is 45 to 90
  // seconds after the last.
  const base::Time last = attempts.back().at;
  for (int i = 0; i < 100; ++i) Step(draws);
  const std::vector<Draws::Call> later = draws.attempts();
  ASSERT_GT(later.size(), attempts.size());
  EXPECT_GE(later[attempts.size()].at - last, 45s);
  EXPECT_LE(later[attempts.size()].at - last, 90s);
}

// One attempt on a scripted draw: below 98 while a tournament fills, below
// 25 while none does.
struct OddsCase {
  const char* name;
  int members;  // in the one play-money tournament
  int64_t draw;
  bool joins;
};
const OddsCase kOddsCases[] = {
    {"filling, 97", 2, 97, true},
    {"filling, 98", 2, 98, false},
    {"seeding, 24", 0, 24, true},
    {"seeding, 25", 0, 25, false},
};

class SNGBotsOddsTest : public SNGBotsTest, public ::testing::WithParamInterface<int> {};

TEST_P(SNGBotsOddsTest, OneAttemptOnAScriptedDraw) {
  const OddsCase& c = kOddsCases[GetParam()];
  SCOPED_TRACE(c.name);
  Enter(Play("odds", 100, {60, 40}), c.members);
  Draws draws(clock_, 5);
  draws.scripted = {c.draw};
  for (int i = 0; i < 91 && draws.attempts().empty(); ++i) Step(draws);
  ASSERT_EQ(draws.attempts().size(), 1u);
  EXPECT_EQ(Bots("odds"), c.joins ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, SNGBotsOddsTest, ::testing::Range(0, 4));

TEST_F(SNGBotsTest, SeedsEmptyOnesEvery45To90SecondsAlternatingRealAndPlay) {
  Fund(kTreasury, 100 * kRealEntry);
  for (const char* id : {"p1", "p2"}) ASSERT_TRUE(Save(Play(id, 100, {60, 40})));
  for (const char* id : {"r1", "r2"}) ASSERT_TRUE(Save(Real(id)));
  Draws draws(clock_, 23);
  std::vector<bool> seededReal;
  std::set<std::string> seeded;
  base::Time previous = clock_->Now();
  size_t attemptsSeen = 0;
  int slowAttempts = 0;
  auto allRunning = [&] {
    for (const char* id : {"p1", "p2", "r1", "r2"}) {
      if (Held(id).Status != kRunning) return false;
    }
    return true;
  };
  for (int i = 0; i < 3000 && !allRunning(); ++i) {
    bool filling = false;
    for (const char* id : {"p1", "p2", "r1", "r2"}) {
      const SNGTournament t = Held(id);
      filling = filling || (t.Status == kRegistering && !t.Players.empty());
    }
    Step(draws);
    const std::vector<Draws::Call> attempts = draws.attempts();
    if (attempts.size() > attemptsSeen) {
      const Draws::Call& a = attempts.back();
      if (!filling) {
        // Nothing filling: 45 to 90 seconds since the attempt before, and a
        // seed exactly on draws below 25.
        ++slowAttempts;
        EXPECT_GE(a.at - previous, 45s);
        EXPECT_LE(a.at - previous, 90s);
        int fresh = 0;
        for (const char* id : {"p1", "p2", "r1", "r2"}) {
          const SNGTournament t = Held(id);
          if (!t.Players.empty() && seeded.insert(id).second) {
            ++fresh;
            seededReal.push_back(t.RealMoney);
          }
        }
        EXPECT_EQ(fresh, a.value < 25 ? 1 : 0) << a.value;
      }
      previous = a.at;
      attemptsSeen = attempts.size();
    }
  }
  EXPECT_EQ(seededReal, (std::vector<bool>{true, false, true, false}));
  EXPECT_GT(slowAttempts, 4);
  for (const char* id : {"p1", "p2", "r1", "r2"}) EXPECT_EQ(Held(id).Status, kRunning) << id;
  // The club paid 24 bot entries: one "sng_bot_entry" row each.
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_money WHERE kind = 'sng_bot_entry'"), 24);
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM treasury_club_ledger WHERE kind = 'sng_bot_entry'"), 12);
}

TEST_F(SNGBotsTest, ARegisteredBotIsOneEntrantAndOneRow) {
  Fund(kTreasury, 10 * kRealEntry);
  Enter(Real("r"), 2);
  {
    auto lock = manager_->lock();
    ASSERT_TRUE(manager_->registerSNGBot(*manager_->find("r")));
  }
  const SNGTournament t = Held("r");
  ASSERT_EQ(t.Players.size(), 3u);
  const SNGPlayer& bot = t.Players.back();
  EXPECT_TRUE(bot.Bot);
  EXPECT_EQ(bot.EntrantID.size(), 26u);
  EXPECT_EQ(bot.EntrantID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  EXPECT_TRUE(bot.PlayerID.starts_with("bot:"));
  EXPECT_FALSE(bot.Name.empty());
  EXPECT_TRUE(bot.AccountID.empty());
  EXPECT_EQ(bot.Seat, -1);
  EXPECT_EQ(bot.Stack, t.Config.StartingChips);
  EXPECT_EQ(bot.EntryPaid, kRealEntry);
  EXPECT_EQ(raw_->Query("SELECT account_id || '|' || amount FROM sng_money WHERE kind = 'sng_bot_entry'"),
            fmt::format("|{}\n", -kRealEntry));
  EXPECT_EQ(db_->ClubFunds(kTreasury)->Available, 9 * kRealEntry);
  EXPECT_TRUE(tables_->botBudget().holds(fmt::format("sng:r:{}", bot.PlayerID)));
}

TEST_F(SNGBotsTest, AShortageTheStoreFindsIsSilentAndGivesTheBotBack) {
  // The double says the club can pay; the store's own check says it cannot.
  Fund(kTreasury, kRealEntry - 1);
  Enter(Real("r"), 2);
  manager_->setClubFundsReader([](std::string_view) { return store::ClubFunds{.Available = 10 * kRealEntry}; });
  {
    auto lock = manager_->lock();
    auto r = manager_->registerSNGBot(*manager_->find("r"));
    EXPECT_TRUE(r) << r.error();
  }
  EXPECT_EQ(Bots("r"), 0u);
  EXPECT_EQ(tables_->botBudget().seats(), 0u);
  EXPECT_EQ(raw_->Int("SELECT COUNT(*) FROM sng_money WHERE kind = 'sng_bot_entry'"), 0);
}

// Through the real pass and the process-wide generator: what blocks bots
// blocks them without a log line, and the same world unblocked fills.
class SNGBotsBlockedTest : public SNGBotsTest, public ::testing::WithParamInterface<int> {
 protected:
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool fills;
  };
  std::vector<Case> Cases() {
    return {
        {"nothing in the way", [this] { Fund(kTreasury, 10 * kRealEntry); }, true},
        {"club funds below the entry", [this] { Fund(kTreasury, kRealEntry - 1); }, false},
        {"the bot seat budget full",
         [this] {
           Fund(kTreasury, 10 * kRealEntry);
           for (int k = 0; k < 120; ++k) ASSERT_TRUE(tables_->botBudget().acquire(fmt::format("sng:x:bot:{}", k)));
         },
         false},
        {"max_running reached",
         [this] {
           Fund(kTreasury, 10 * kRealEntry);
           SetMaxRunning(1);
           Enter(Play("busy", 100, {60, 40}), 6, 4);
           Pass();
           ASSERT_EQ(Held("busy").Status, kRunning);
         },
         false},
    };
  }
};

TEST_P(SNGBotsBlockedTest, PassesForTwoMinutes) {
  const Case c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  c.arrange();
  Enter(Real("r"), 2);
  logs_.clear();
  for (int i = 0; i < 120; ++i) {
    Pass();
    clock_->Advance(1s);
  }
  EXPECT_EQ(Bots("r") > 0, c.fills);
  EXPECT_EQ(logs_, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SNGBotsBlockedTest, ::testing::Range(0, 4));

// The start-up switch, read from the table manager's configuration.
class SNGBotsDisabledTest : public testing::SNGFixture {
 protected:
  void Configure(config::Config& conf) override { conf.Pacing.DisableBots = true; }
};

TEST_F(SNGBotsDisabledTest, BotsNeverEnter) {
  Enter(Play("d", 100, {60, 40}), 2);
  {
    auto lock = manager_->lock();
    EXPECT_FALSE(manager_->canFillBots(*manager_->find("d")));
  }
  for (int i = 0; i < 120; ++i) {
    Pass();
    clock_->Advance(1s);
  }
  EXPECT_EQ(Held("d").Players.size(), 2u);
}

// The club funds cost the store a scan of every registering record: one
// step reads them at most once per treasury, and never while no registering
// real-money tournament passes the checks that need no store.
TEST_F(SNGBotsTest, ClubFundsReadAtMostOncePerTreasuryPerStep) {
  Fund(kTreasury, 100 * kRealEntry);
  Fund(kOtherTreasury, 100 * kRealEntry);
  CountReads();
  // Real-money records that fail the cheap checks, and play money filling.
  SNGTournament closed = Real("x-odd-entry");
  closed.Config.Entry = 15000;
  Enter(closed, 1, 0);
  Enter(Real("x-full"), 6, 1);
  Enter(Play("play", 100, {60, 40}), 2, 7);
  Draws draws(clock_, 31);
  draws.scripted.assign(20, 0);  // every attempt goes on
  for (int i = 0; i < 600; ++i) Step(draws);
  EXPECT_GT(draws.attempts().size(), 10u);
  EXPECT_EQ(Held("play").Status, kRunning);
  EXPECT_EQ(reads_, 0);

  // Real-money records that pass them, on two treasuries.
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(Save(Real(fmt::format("r{}", k), k % 2 == 0 ? kTreasury : kOtherTreasury)));
  }
  Enter(Real("r-members", kOtherTreasury), 1, 9);
  draws.scripted.assign(20, 0);
  int most = 0, steps = 0, quiet = 0;
  for (int i = 0; i < 600; ++i) {
    const int before = reads_;
    Step(draws);
    most = std::max(most, reads_ - before);
    steps += reads_ > before ? 1 : 0;
    quiet += reads_ == before ? 1 : 0;
  }
  EXPECT_EQ(most, 2);
  EXPECT_GT(steps, 0);
  // Steps that wait for a near due time read nothing.
  EXPECT_GT(quiet, 0);
}

}  // namespace
}  // namespace cardora::tournament

namespace cardora::tournament {
namespace {

// A forced stop with a running real-money sit-and-go of bots only: paused
// at once, dealt once its hand is over, and the same two actions on every
// pass.
TEST_F(SNGBotsTest, AForcedStopEndsABotOnlyTournamentByOneDeal) {
  Fund(kTreasury, 100 * kRealEntry);
  SNGTournament t = Real("bots");
  std::vector<store::TournamentMoney> rows;
  for (int b = 0; b < 6; ++b) {
    t.Players.push_back(testing::BotEntrant(IssueBot(), kRealEntry));
    rows.push_back({"", -kRealEntry, "sng_bot_entry"});
  }
  ASSERT_TRUE(Save(t, rows));
  Pass();
  ASSERT_EQ(Held("bots").Status, kRunning);
  floor::TableEntryPtr entry = TableOf("bots");
  ASSERT_NE(entry, nullptr);
  harness::Session& s = *entry->sess;
  // Into a hand.
  for (int i = 0; i < 4000; ++i) {
    const hand::Hand* h = s.Table().Hand();
    if (h != nullptr && !h->Complete()) break;
    if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
  }
  ASSERT_FALSE(s.TournamentSnapshot().AtBoundary);
  tables_->forceBotDeals.store(true);
  manager_->SetStopping();
  logs_.clear();
  Pass();
  SNGTournament held = Held("bots");
  EXPECT_EQ(held.Status, kRunning);
  EXPECT_TRUE(held.AdminPaused);
  const std::string pauseKey = base::Sha256Hex("tendrel-force/bots/pause");
  EXPECT_EQ(held.AdminAction.value_or(TournamentAdminAction{}).Key, pauseKey);
  EXPECT_EQ(held.AdminAction.value_or(TournamentAdminAction{}).Actor, "tendrel");
  // The hand plays out; passes meanwhile wait.
  for (int i = 0; i < 4000 && !s.TournamentSnapshot().AtBoundary; ++i) {
    if (!s.StepAt(clock_->Now())) clock_->Advance(250ms);
    if (i % 50 == 0) Pass();
  }
  ASSERT_TRUE(s.TournamentSnapshot().AtBoundary);
  for (int i = 0; i < 5; ++i) {
    Pass();
    clock_->Advance(1s);
  }
  held = Held("bots");
  EXPECT_EQ(held.Status, kFinished);
  EXPECT_TRUE(held.AdminDeal);
  EXPECT_EQ(held.AdminAction.value_or(TournamentAdminAction{}).Key, base::Sha256Hex("tendrel-force/bots/deal"));
  EXPECT_EQ(Escrow("bots"), 0);
  EXPECT_EQ(raw_->Query("SELECT action || '|' || actor || '|' || request_id FROM admin_actions "
                        "WHERE target = 'bots' ORDER BY action"),
            fmt::format("tournament_deal|tendrel|tournament-control:bots:{}\n"
                        "tournament_pause|tendrel|tournament-control:bots:{}\n",
                        base::Sha256Hex("tendrel-force/bots/deal"), pauseKey));
  EXPECT_EQ(logs_, std::vector<std::string>{});
}

}  // namespace
}  // namespace cardora::tournament
