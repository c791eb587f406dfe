// A process running a sit-and-go dies mid-hand: a child process plays a
// 50/30/20 sit-and-go on a real file until third place is paid, deals the
// next hand and is killed with SIGKILL. The next manager built on the file
// voids the tournament and refunds what its pool still holds.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tournament/sng_play_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using store::testing::AccountID;

constexpr int kCrashEntrants = 6;
constexpr int64_t kCrashEntry = 500;

// A store, its tables and the manager on one file.
struct CrashWorld {
  std::shared_ptr<base::ManualClock> clock;
  harness::Ticker ticker;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<floor::TableManager> tables;
  std::unique_ptr<TournamentManager> manager;
  std::string error;

  CrashWorld(const std::string& path, std::shared_ptr<base::ManualClock> c)
      : clock(std::move(c)), ticker(harness::Ticker::Options{.Clock = clock, .Threads = false}) {
    auto opened = store::Store::Open(path, *clock);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.SNG.MaxRunning = 4;
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, conf, clock,
                                  std::make_unique<floor::SharedRng>(7, 11), std::move(hooks));
    if (!built) {
      error = built.error().message();
      return;
    }
    tables = std::move(*built);
    auto made = TournamentManager::New(*tables, clock);
    if (!made) {
      error = made.error().message();
      return;
    }
    manager = std::move(*made);
    tables->setTournaments(manager.get());
  }
  ~CrashWorld() {
    if (tables) tables->setTournaments(nullptr);
    manager.reset();
    tables.reset();
  }
  const SNGTournament* held(const std::string& id) { return manager->find(id); }
};

// The child: plays until third place is stored, deals the next hand, tells
// the parent which tournament it is and waits to be killed. A tournament
// whose third and second places fall in one hand finishes first; the child
// then enters the next one. Exit codes name what went wrong.
[[noreturn]] void playUntilKilled(const std::string& path, std::shared_ptr<base::ManualClock> clock, int ready) {
  CrashWorld w(path, std::move(clock));
  if (!w.error.empty()) _exit(10);
  for (char attempt = '0'; attempt <= '9'; ++attempt) {
    const std::string id = std::string("crash") + attempt;
    SNGTournament t = testing::SixMax(id, kCrashEntry);
    t.Config.Payouts = {50, 30, 20};
    t.Config.LevelDuration = 10min;
    std::vector<store::TournamentMoney> rows;
    for (int m = 0; m < kCrashEntrants; ++m) {
      t.Players.push_back(testing::Member(m, kCrashEntry));
      rows.push_back({AccountID(m), -kCrashEntry, "sng_entry"});
    }
    {
      auto lock = w.manager->lock();
      if (!w.manager->save(t, rows)) _exit(11);
    }
    w.manager->Pass();
    for (int hand = 0; hand < 400; ++hand) {
      floor::TableEntryPtr entry = w.tables->get(id + "-table");
      if (entry == nullptr) _exit(12);
      bool thirdPaid = false, finished = false;
      {
        auto lock = w.manager->lock();
        const SNGTournament* now = w.held(id);
        if (now == nullptr) _exit(13);
        finished = now->Status != kRunning;
        for (const auto& p : now->Players) thirdPaid |= p.Place == 3 && p.Prize > 0;
      }
      if (finished) break;
      if (thirdPaid) {
        harness::Session& s = *entry->sess;
        for (int i = 0; i < 400 && s.Table().Hand() == nullptr; ++i) {
          if (!s.StepAt(w.clock->Now())) w.clock->Advance(250ms);
        }
        if (s.Table().Hand() == nullptr) _exit(14);
        if (write(ready, &attempt, 1) != 1) _exit(15);
        for (;;) pause();
      }
      if (!testing::PlayHand(*entry->sess, *w.clock)) _exit(16);
      w.manager->Pass();
    }
  }
  _exit(17);
}

TEST(SNGCrash, AKillMidHandVoidsTheTournamentAndRefundsThePool) {
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto clock = std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  {
    auto opened = store::Store::Open(path, *clock);
    ASSERT_TRUE(opened) << opened.error();
    store::testing::RawDB raw(path);
    store::testing::AddAccounts(raw, kCrashEntrants);
    for (int m = 0; m < kCrashEntrants; ++m) ASSERT_TRUE((*opened)->Adjust(AccountID(m), 10000, "grant", "seed"));
  }
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeFds[0]);
    playUntilKilled(path, clock, pipeFds[1]);
  }
  close(pipeFds[1]);
  char mark = 0;
  const ssize_t got = read(pipeFds[0], &mark, 1);
  close(pipeFds[0]);
  if (got != 1) {
    int status = 0;
    waitpid(child, &status, 0);
    FAIL() << "the child ended before the hand: exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  const std::string id = std::string("crash") + mark;
  store::testing::RawDB raw(path);
  EXPECT_EQ(raw.Int(fmt::format("SELECT COUNT(*) FROM sng_money WHERE tournament_id = '{}' AND kind = 'sng_prize'", id)),
            1);
  CrashWorld w(path, clock);
  ASSERT_EQ(w.error, "");
  auto lock = w.manager->lock();
  const SNGTournament* t = w.held(id);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Status, kVoided);
  EXPECT_EQ(t->Table, nullptr);
  EXPECT_EQ(w.tables->get(id + "-table"), nullptr);
  for (const auto& p : t->Players) EXPECT_FALSE(p.ResultAck) << p.Name;
  EXPECT_EQ(raw.Query(fmt::format("SELECT status FROM sng_records WHERE id = '{}'", id)), "Voided\n");
  EXPECT_EQ(raw.Query("SELECT COUNT(*) FROM sng_records WHERE status NOT IN ('Finished', 'Voided')"), "0\n");
  EXPECT_EQ(raw.Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}'", id)), 0);
  int64_t total = 0;
  for (int m = 0; m < kCrashEntrants; ++m) total += *w.db->Balance(AccountID(m));
  EXPECT_EQ(total, kCrashEntrants * 10000);
  // Every entry has its refund row.
  EXPECT_EQ(raw.Int(fmt::format("SELECT COUNT(*) FROM sng_money WHERE tournament_id = '{}' AND kind = 'sng_entry'", id)),
            kCrashEntrants);
  EXPECT_EQ(raw.Int(fmt::format("SELECT COUNT(*) FROM (SELECT account_id FROM sng_money WHERE tournament_id = '{}' "
                                "GROUP BY account_id HAVING SUM(kind = 'sng_entry') != SUM(kind = 'sng_refund'))",
                                id)),
            0);
}

}  // namespace
}  // namespace cardora::tournament
