// A process running a real-money multi-table tournament dies between a
// hand's end and its acknowledgement: a child process starts a guaranteed
// USDC "mtt" on two tables on a real file, stores a few hands, lets one more
// hand end and is killed with SIGKILL before the pass acknowledges it. The
// next manager built on the file voids the tournament: every member's USDC is
// back, the escrow is empty and no table is open.
#include <gtest/gtest.h>

#include "store/tournament_test_util.h"
#include "tournament/crash_test_util.h"

namespace cardora::tournament {
namespace coordinator_crash_test {

using namespace std::chrono_literals;
using store::testing::AccountID;
using testing::CrashWorld;

constexpr int kEntrants = 6;
constexpr int64_t kEntryUnits = 5'000'000;
constexpr int64_t kDeposit = 100'000'000;
const std::string kID = "mtt-crash";

// The child: enters the members, starts the tournament, stores three hands
// and ends a fourth, tells the parent and waits to be killed. Exit codes name
// what went wrong.
[[noreturn]] void playUntilKilled(const std::string& path, std::shared_ptr<base::ManualClock> clock, int ready) {
  CrashWorld w(path, std::move(clock));
  if (!w.error.empty()) _exit(10);
  SNGTournament t = testing::SixMax(kID, kEntryUnits);
  t.Kind = "mtt";
  t.MaxPlayers = 0;
  t.SeatsPerTable = 4;
  t.ScheduledAt = w.clock->Now();
  t.MinPlayers = 2;
  t.PaidPlacesFirstTable = 2;
  t.PaidPlacesExtraTable = 0;
  t.Config.LevelDuration = 10min;
  t.RealMoney = true;
  t.Treasury = std::string(store::testing::kTreasury);
  t.Guarantee = 40'000'000;
  t.AllowUnderfunded = true;
  std::vector<store::TournamentMoney> rows;
  for (int m = 0; m < kEntrants; ++m) {
    t.Players.push_back(testing::Member(m, kEntryUnits));
    rows.push_back({AccountID(m), -kEntryUnits, "sng_entry"});
  }
  {
    auto lock = w.manager->lock();
    if (!w.manager->save(t, rows)) _exit(11);
  }
  w.manager->Pass();
  for (int hand = 0; hand < 4; ++hand) {
    floor::TableEntryPtr table;
    {
      auto lock = w.manager->lock();
      const SNGTournament* now = w.manager->find(kID);
      if (now == nullptr || now->Status != kRunning) _exit(12);
      for (const auto& state : now->Tables) {
        if (!state.RetiredAt.IsZero() || state.Entry == nullptr) continue;
        int seated = 0;
        for (int64_t s : state.Entry->sess->TournamentSnapshot().Stacks) seated += s > 0 ? 1 : 0;
        if (seated >= 2) {
          table = state.Entry;
          break;
        }
      }
    }
    if (table == nullptr) _exit(13);
    if (!testing::PlayHand(*table->sess, *w.clock)) _exit(14);
    if (hand < 3) {
      w.manager->Pass();
      continue;
    }
    if (!table->sess->TournamentSnapshot().AwaitingSave) _exit(15);
  }
  const char mark = 'k';
  if (write(ready, &mark, 1) != 1) _exit(16);
  for (;;) pause();
}

int64_t AvailableUSDC(store::testing::RawDB& raw, int m) {
  return raw.Int(fmt::format("SELECT COALESCE(SUM(available_delta), 0) FROM usdc_ledger WHERE account_id = '{}'",
                             AccountID(m)));
}

TEST(CoordinatedCrash, AKillBetweenAHandEndAndItsAcknowledgementVoidsAndRefunds) {
  store::testing::TempDir dir;
  const std::string path = dir.File("club.db");
  auto clock = std::make_shared<base::ManualClock>(base::Time::Date(2026, 12, 1, 12, 0, 0));
  {
    auto opened = store::Store::Open(path, *clock);
    ASSERT_TRUE(opened) << opened.error();
    store::testing::RawDB raw(path);
    store::testing::AddAccounts(raw, kEntrants);
    for (int m = 0; m < kEntrants; ++m) store::testing::Deposit(raw, AccountID(m), kDeposit, fmt::format("137:c:{}", m));
    raw.Exec(fmt::format("INSERT INTO treasury_club_ledger(treasury, available_delta, committed_delta, "
                         "reserved_delta, kind, ref, actor, created_at) VALUES ('{}', 100000000, 0, 0, "
                         "'club_deposit', 'funding:1', '0xpayer', '2026-01-01T00:00:00Z')",
                         store::testing::kTreasury));
  }
  char mark = 0;
  ASSERT_TRUE(testing::KillWhenReady([&](int ready) { playUntilKilled(path, clock, ready); }, mark));

  store::testing::RawDB raw(path);
  ASSERT_EQ(raw.Query(fmt::format("SELECT status FROM sng_records WHERE id = '{}'", kID)), "Running\n");
  CrashWorld w(path, clock);
  ASSERT_EQ(w.error, "");
  auto lock = w.manager->lock();
  const SNGTournament* t = w.manager->find(kID);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Status, kVoided);
  for (const auto& table : t->Tables) {
    EXPECT_EQ(table.Entry, nullptr);
    EXPECT_EQ(w.tables->get(table.ID), nullptr) << table.ID;
  }
  EXPECT_EQ(raw.Query(fmt::format("SELECT status FROM sng_records WHERE id = '{}'", kID)), "Voided\n");
  EXPECT_EQ(raw.Int(fmt::format("SELECT COALESCE(SUM(amount), 0) FROM sng_money WHERE tournament_id = '{}'", kID)), 0);
  for (int m = 0; m < kEntrants; ++m) EXPECT_EQ(AvailableUSDC(raw, m), kDeposit) << m;
}

}  // namespace coordinator_crash_test
}  // namespace cardora::tournament
