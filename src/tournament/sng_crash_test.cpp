// A process running a sit-and-go dies mid-hand: a child process plays a
// 50/30/20 sit-and-go on a real file until third place is paid, deals the
// next hand and is killed with SIGKILL. The next manager built on the file
// voids the tournament and refunds what its pool still holds.
#include <gtest/gtest.h>

#include "tournament/crash_test_util.h"

namespace cardora::tournament {
namespace {

using namespace std::chrono_literals;
using store::testing::AccountID;
using testing::CrashWorld;

constexpr int kCrashEntrants = 6;
constexpr int64_t kCrashEntry = 500;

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
  char mark = 0;
  ASSERT_TRUE(testing::KillWhenReady([&](int ready) { playUntilKilled(path, clock, ready); }, mark));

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
