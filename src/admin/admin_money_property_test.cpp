// Random support withdrawals, club deposits and club withdrawals with
// repeated and conflicting request keys, cancellations and the payout worker
// switching on and off (fixed seed): the members' and the club's buckets
// move only by the amounts of accepted requests, no key reserves twice, and
// every queued withdrawal has its admin action.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "admin/admin_money_test_util.h"
#include "admin/members.h"
#include "admin/club_funds.h"
#include "admin/support_withdrawal.h"
#include "base/pcg.h"
#include "base/text.h"

namespace cardora::admin {
namespace {

using testing::kMoneyAdmin;
using testing::MoneyKey;

// The test's own record of one accepted withdrawal, kept apart from the database so that the two
// can be compared.
struct PropertyReservation {
  std::string account;  // empty for the club
  int64_t amount = 0;
  std::string id;
  bool cancelled = false;
};

// Sends requests through the real handlers and keeps a simple model beside them: accepted_ grows
// only from answers of 201, and Expected turns it into the bucket text the store should show.
class AdminMoneyPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A call moves the clock by 61 seconds, so 500 operations take at most about 8.5 hours from
    // 01:00 and the run stays within one calendar day.
    club_.config_.RequestsPerDay = 50;
    routes_.money = club_.sources_;
    // The routes hold plain pointers; gate_ and clock_ are declared before routes_ and so outlive
    // it.
    routes_.gate = &gate_;
    routes_.clock = &clock_;
    // Five transfers into the treasury, the last never finalized.
    routes_.verifyFunding = [](const store::Context&, std::string_view hash,
                               std::string_view sender) -> base::Result<payments::ClubFunding> {
      for (int i = 0; i < 4; ++i) {
        if (hash == PropertyHash(i) && sender == kMoneyAdmin) {
          return payments::ClubFunding{(i + 1) * 10'000'000, static_cast<uint64_t>(10 + i), PropertyHash(i),
                                       kMoneyAdmin};
        }
      }
      return std::unexpected(payments::kFundingNotFinalized);
    };
    // The audit reports a match throughout, so a mismatch is not among the reasons for a refusal
    // in this run.
    routes_.audit = [] {
      payments::BalanceAuditReport report;
      report.Status = "matched";
      return base::Result<payments::BalanceAuditReport>(report);
    };
  }

  // "0x" and 64 hex digits, zero-padded: index 3 ends in feed03 and index 99 in feed63.
  static std::string PropertyHash(int i) { return fmt::format("0x{:064x}", 0xfeed00 + i); }

  web::Response PropertyCall(const nlohmann::json& body, bool support) {
    web::Request req;
    req.method = "POST";
    req.path = support ? std::string(kAdminWithdrawalPath) : std::string(kClubFundsPath);
    req.body = body.dump();
    AdminProof proof;
    proof.Address = kMoneyAdmin;
    web::Response res;
    if (support) {
      HandleSupportWithdrawal(club_.sources_, req, res, proof);
    } else {
      HandleClubFunds(routes_, req, res, proof);
    }
    // The clock moves after refused calls as well, so a request is not turned away just for
    // following another one closely.
    clock_.Advance(std::chrono::seconds(61));  // past the write gate's window
    return res;
  }

  // available|committed|reserved as the accepted requests say.
  std::string Expected(const std::string& account, int64_t start) const {
    // With a start of 100'000'000, an open withdrawal of 2'500'000 and a cancelled one of
    // 7'000'000, the result is "97500000|0|2500000": a cancelled amount counts as returned in
    // full. The middle bucket is expected to stay 0.
    int64_t available = start, reserved = 0;
    for (const auto& [key, r] : accepted_) {
      if (r.account != account) continue;
      if (r.cancelled) continue;
      available -= r.amount;
      reserved += r.amount;
    }
    return fmt::format("{}|0|{}\n", available, reserved);
  }

  // Must stay first: club_ and gate_ are constructed from it.
  base::ManualClock clock_{base::Time::Date(2026, 3, 1, 1, 0, 0)};
  testing::AdminMoneyStore club_{clock_};
  WalletAdmin gate_{clock_, WalletAdminHooks{[] { return base::Result<Inspection>(Inspection{kMoneyAdmin, "0"}); },
                                             [](const web::Request&) { return false; },
                                             [](const web::Request&) { return std::string("127.0.0.1"); }}};
  ClubFundsRoutes routes_;
  // Cancelled entries stay in the map, because their keys are still used up: a later 201 for such
  // a key would be a second reservation.
  std::map<std::string, PropertyReservation> accepted_;  // by "member:" or "club:" + key
};

TEST_F(AdminMoneyPropertyTest, BucketsMoveOnlyByAcceptedAmounts) {
  // The fixed seed gives the same sequence of operations on each run, so the op number in a
  // failure message can be reached again.
  base::Pcg rng(0x5eed, 92);
  // Cat is checked against a start of 0, so an accepted withdrawal of hers would show up as a
  // negative available amount.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"Ann", "acc_ann"}, {"Bob", "acc_bob"}, {"Cat", "acc_cat"}};
  const std::vector<std::string> amounts = {"1", "2.5", "7", "12.000001", "45", "0.5", "60"};
  const std::vector<std::string> payees = {testing::kPayee, testing::kOtherPayee};
  int64_t credited = 0;
  std::map<int, bool> deposited;
  std::map<int, int> statuses;
  for (int op = 0; op < 500; ++op) {
    // Of ten values, four are support withdrawals, two are deposits, two are club withdrawals, one
    // is a cancellation and one switches the worker.
    const int kind = static_cast<int>(rng.IntBelow(10));
    if (kind < 4) {  // a support withdrawal
      const auto& [name, account] = members[rng.IntBelow(3)];
      // About 200 support requests share 40 keys, so keys come back often, mostly with another
      // member, payee or amount. That produces both true repeats and conflicts.
      const int key = static_cast<int>(rng.IntBelow(40));
      const std::string amount = amounts[rng.IntBelow(amounts.size())];
      auto res = PropertyCall({{"username", name}, {"requestKey", MoneyKey(key)},
                               {"recipient", payees[rng.IntBelow(2)]}, {"amount", amount}, {"confirmed", true}},
                              true);
      ++statuses[res.status];
      // The slot leaves out the member: a key reserved for Ann may not reserve again for Bob.
      const std::string slot = "member:" + MoneyKey(key);
      if (res.status == 201) {
        ASSERT_FALSE(accepted_.contains(slot)) << "op " << op << ": key " << key << " reserved twice";
        const auto row = nlohmann::json::parse(res.body);
        // The amount comes from the answer, in whole units sent as a string, so the test needs no
        // decimal parsing of its own.
        accepted_[slot] = {account, std::stoll(row["amountUnits"].get<std::string>()), row["id"], false};
      } else if (res.status == 200) {
        ASSERT_TRUE(accepted_.contains(slot)) << "op " << op;
        // A 200 is a replay and must name the withdrawal first created under this key. Other
        // statuses leave the model alone, so a refused request that moved money would show in the
        // next bucket check.
        EXPECT_EQ(nlohmann::json::parse(res.body)["id"], accepted_[slot].id) << "op " << op;
      }
    } else if (kind < 6) {  // a club deposit
      const int hash = static_cast<int>(rng.IntBelow(5));
      auto res = PropertyCall({{"Action", "deposit"}, {"Hash", PropertyHash(hash)}, {"Confirmed", true}}, false);
      ++statuses[res.status];
      // Repeating a known transfer also answers 200, so the model adds its amount only the first
      // time.
      if (res.status == 200 && !deposited[hash]) {
        deposited[hash] = true;
        credited += (hash + 1) * 10'000'000;
      }
      // Index 4 is the transfer that verifyFunding does not know. The expected status does not
      // look at ready_: deposits must work while the worker is off.
      EXPECT_EQ(res.status, hash < 4 ? 200 : 409) << "op " << op;
    } else if (kind < 8) {  // a club withdrawal
      // Keys 100 to 119 do not overlap the members' 0 to 39.
      const int key = 100 + static_cast<int>(rng.IntBelow(20));
      auto res = PropertyCall({{"Action", "withdraw"}, {"Amount", amounts[rng.IntBelow(amounts.size())]},
                               {"Recipient", payees[rng.IntBelow(2)]}, {"RequestKey", MoneyKey(key)},
                               {"Confirmed", true}},
                              false);
      ++statuses[res.status];
      const std::string slot = "club:" + MoneyKey(key);
      if (res.status == 201) {
        ASSERT_FALSE(accepted_.contains(slot)) << "op " << op << ": club key " << key << " reserved twice";
        const auto row = nlohmann::json::parse(res.body);
        accepted_[slot] = {"", std::stoll(row["amountUnits"].get<std::string>()), row["id"], false};
      } else if (res.status == 200) {
        ASSERT_TRUE(accepted_.contains(slot)) << "op " << op;
      }
    } else if (kind == 8) {  // the payout worker cancels an open withdrawal
      std::vector<PropertyReservation*> open;
      for (auto& [slot, r] : accepted_) {
        if (!r.cancelled) open.push_back(&r);
      }
      if (open.empty()) continue;
      // The pointers lead into map nodes, which stay in place; nothing is inserted or erased
      // before this one is used.
      PropertyReservation* r = open[rng.IntBelow(open.size())];
      // The false makes this a cancellation rather than a payment. Index 99 lies outside the
      // deposit hashes 0 to 4.
      ASSERT_TRUE(club_.store_->FinalizeWithdrawal(r->id, false, 1, PropertyHash(99)).has_value());
      r->cancelled = true;
    } else {  // the payout worker stops or starts
      club_.ready_ = !club_.ready_;
    }
    // Runs after operations 24, 49 and so on up to 499, which narrows a mismatch down to the
    // operations since the last comparison.
    if (op % 25 == 24 || op == 499) {
      for (const auto& [name, account] : members) {
        // Compares the whole text, so money that moved between buckets fails the test even when
        // the total is right.
        ASSERT_EQ(club_.MemberBuckets(account), Expected(account, account == "acc_cat" ? 0 : 100'000'000))
            << "op " << op << " " << name;
      }
      ASSERT_EQ(club_.ClubBuckets(), Expected("", credited)) << "op " << op;
    }
  }
  // Every outcome was met: created, replayed, refused and unavailable.
  for (int status : {200, 201, 400, 409, 503}) EXPECT_GT(statuses[status], 0) << status;
  // One row per accepted key, each with its admin action.
  EXPECT_EQ(club_.Raw().Int("SELECT COUNT(*) FROM usdc_withdrawals"), static_cast<int64_t>(accepted_.size()));
  // A withdrawal without an account is the club's. The prefix chosen from that, joined to the
  // request key, must match the request id of an action by this administrator.
  EXPECT_EQ(club_.Raw().Int("SELECT COUNT(*) FROM usdc_withdrawals w WHERE NOT EXISTS (SELECT 1 FROM admin_actions a "
                            "WHERE a.actor = '" + kMoneyAdmin + "' AND a.request_id = (CASE WHEN w.account_id IS "
                            "NULL THEN 'club-' ELSE 'withdraw-' END) || w.request_key)"),
            0);
  // Each transfer credited once.
  EXPECT_EQ(club_.Raw().Int("SELECT COUNT(*) FROM treasury_club_ledger WHERE available_delta > 0 AND "
                            "reserved_delta = 0"),
            static_cast<int64_t>(std::count_if(deposited.begin(), deposited.end(),
                                               [](const auto& d) { return d.second; })));
}

}  // namespace
}  // namespace cardora::admin
