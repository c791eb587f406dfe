// A child process places support and club withdrawals through the admin
// handlers (and cancels some, as the payout worker would) on a file database
// and reports each committed step on a pipe; it is killed with SIGKILL at a
// random moment. In the reopened file every reported step is there, every
// queued withdrawal has its admin action and no admin action lacks its
// withdrawal, and the members' and the club's buckets reconcile with the
// withdrawals.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admin/admin_money_test_util.h"
#include "admin/club_funds.h"
#include "admin/members.h"
#include "admin/support_withdrawal.h"
#include "base/pcg.h"
#include "base/test_waits.h"
#include "base/text.h"

namespace cardora::admin {
namespace {

using testing::kMoneyAdmin;

const std::string kCrashFundingHash = "0x" + std::string(63, 'c') + "1";

// The child's loop; never returns.
[[noreturn]] void CrashChildLoop(const std::string& path, uint64_t seed, int64_t keyBase, int fd) {
  base::ManualClock clock(base::Time::Date(2026, 3, 1, 1, 0, 0));
  auto opened = store::Store::Open(path, clock);
  if (!opened) _exit(3);
  store::Store& db = **opened;
  WithdrawalSources money;
  money.store = &db;
  money.treasury = testing::kMoneyTreasury;
  money.availability = [] { return payments::Availability{true, ""}; };
  money.withdrawals = [] {
    payments::WithdrawalConfig cfg;
    cfg.Treasury = testing::kMoneyTreasury;
    cfg.Signer = testing::kMoneySigner;
    cfg.Minimum = 1;
    cfg.Maximum = 1'000'000'000;
    cfg.RequestsPerDay = 100;
    return base::Result<payments::WithdrawalConfig>(cfg);
  };
  WalletAdmin gate(clock, WalletAdminHooks{[] { return base::Result<Inspection>(Inspection{kMoneyAdmin, "0"}); },
                                           [](const web::Request&) { return false; },
                                           [](const web::Request&) { return std::string("127.0.0.1"); }});
  ClubFundsRoutes club;
  club.money = money;
  club.gate = &gate;
  club.clock = &clock;
  club.audit = [] {
    payments::BalanceAuditReport report;
    report.Status = "matched";
    return base::Result<payments::BalanceAuditReport>(report);
  };
  AdminProof proof;
  proof.Address = kMoneyAdmin;
  base::Pcg r(seed, 3);
  int64_t keyN = keyBase;
  const char* names[] = {"Ann", "Bob"};
  for (;;) {
    clock.Advance(std::chrono::seconds(61));  // past the write gate's window
    const std::string key = testing::MoneyKey(static_cast<int>(++keyN));
    const std::string amount = fmt::format("{}.{:06}", 1 + r.Below(3), r.Below(1'000'000));
    web::Request req;
    req.method = "POST";
    web::Response res;
    if (r.Below(2) == 0) {
      req.path = std::string(kAdminWithdrawalPath);
      req.body = nlohmann::json{{"username", names[r.Below(2)]}, {"requestKey", key}, {"recipient", testing::kPayee},
                                {"amount", amount}, {"confirmed", true}}
                     .dump();
      HandleSupportWithdrawal(money, req, res, proof);
    } else {
      req.path = std::string(kClubFundsPath);
      req.body = nlohmann::json{{"Action", "withdraw"}, {"Amount", amount}, {"Recipient", testing::kPayee},
                                {"RequestKey", key}, {"Confirmed", true}}
                     .dump();
      HandleClubFunds(club, req, res, proof);
    }
    if (res.status != 201) continue;
    const std::string id = nlohmann::json::parse(res.body)["id"];
    char buf[96] = {};
    std::snprintf(buf, sizeof buf, "%s queued", id.c_str());
    if (write(fd, buf, sizeof buf) != sizeof buf) _exit(6);
    // Most are cancelled again, so the members' queues keep moving.
    if (r.Below(4) != 0 && db.FinalizeWithdrawal(id, false, 1, kCrashFundingHash)) {
      std::snprintf(buf, sizeof buf, "%s cancelled", id.c_str());
      if (write(fd, buf, sizeof buf) != sizeof buf) _exit(6);
    }
  }
}

TEST(AdminMoneyCrash, KilledMidBurstLosesAndMakesNothing) {
  base::ManualClock clock(base::Time::Date(2026, 3, 1, 1, 0, 0));
  testing::AdminMoneyStore seeded(clock);
  const std::string path = seeded.file_;
  ASSERT_TRUE(seeded.store_->CreditClubFunding(base::ToLowerASCII(testing::kMoneyTreasury), kCrashFundingHash,
                                               kMoneyAdmin, 5, 500'000'000)
                  .has_value());
  seeded.store_.reset();
  std::map<std::string, std::string> reported;  // id -> last reported state
  base::Pcg rng(92, 17);
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const uint64_t seed = rng.Next();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      CrashChildLoop(path, seed, 100'000 * (round + 1), fds[1]);
    }
    close(fds[1]);
    char buf[96];
    auto note = [&] {
      std::string line(buf);
      const size_t space = line.find(' ');
      reported[line.substr(0, space)] = line.substr(space + 1);
    };
    const int stopAfter = 5 + static_cast<int>(rng.Below(40));
    for (int i = 0; i < stopAfter; ++i) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], buf, sizeof buf, "a queued withdrawal's report"));
      note();
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    while (read(fds[0], buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) note();
    close(fds[0]);
  }

  auto reopened = store::Store::Open(path, clock);
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  store::testing::RawDB raw(path);
  EXPECT_EQ(raw.Query("PRAGMA integrity_check"), "ok\n");
  for (const auto& [id, state] : reported) {
    // A cancellation may have committed after the last report.
    const std::string stored = raw.Query("SELECT state FROM usdc_withdrawals WHERE id = '" + id + "'");
    if (state == "queued") {
      EXPECT_TRUE(stored == "queued\n" || stored == "cancelled\n") << id << " " << stored;
    } else {
      EXPECT_EQ(stored, state + "\n") << id;
    }
  }
  // Every withdrawal has its admin action and every admin action its withdrawal.
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM usdc_withdrawals w WHERE NOT EXISTS (SELECT 1 FROM admin_actions a "
                    "WHERE a.request_id = (CASE WHEN w.account_id IS NULL THEN 'club-' ELSE 'withdraw-' END) || "
                    "w.request_key)"),
            0);
  EXPECT_EQ(raw.Int("SELECT COUNT(*) FROM admin_actions"), raw.Int("SELECT COUNT(*) FROM usdc_withdrawals"));
  // Nothing reserved without its queued withdrawal; no money made or lost.
  for (const std::string account : {"acc_ann", "acc_bob"}) {
    EXPECT_EQ(seeded.MemberBuckets(account),
              fmt::format("{}|0|{}\n",
                          100'000'000 - raw.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE "
                                                "state = 'queued' AND account_id = '" + account + "'"),
                          raw.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE state = 'queued' "
                                  "AND account_id = '" + account + "'")))
        << account;
  }
  const int64_t clubQueued =
      raw.Int("SELECT COALESCE(SUM(amount),0) FROM usdc_withdrawals WHERE state = 'queued' AND account_id IS NULL");
  EXPECT_EQ(seeded.ClubBuckets(), fmt::format("{}|0|{}\n", 500'000'000 - clubQueued, clubQueued));
  EXPECT_GT(reported.size(), 3u);
}

}  // namespace
}  // namespace cardora::admin
