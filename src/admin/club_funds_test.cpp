// Club funds on a real SQLite store, with the chain's proof of a deposit and
// the balance audit standing in as plain functions.
#include "admin/club_funds.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "admin/admin_money_test_util.h"
#include "base/text.h"

namespace cardora::admin {
namespace {

using testing::kMoneyAdmin;
using testing::kOtherPayee;
using testing::kPayee;
using testing::MoneyKey;

// The hash is all lower case and ends in a letter, so a spelling with other letter case would
// still match after the stub lower-cases it.
const std::string kFundingHash = "0x" + std::string(63, '7') + "a";
const std::string kPendingHash = "0x" + std::string(63, '8') + "b";

// The body with one key set.
nlohmann::json ClubWith(nlohmann::json body, const std::string& key, nlohmann::json value) {
  // Replaces the value when the key is already there, as the bad RequestKey cases need, and adds
  // it otherwise. The body is taken by value, so the caller's copy keeps its own value.
  body[key] = std::move(value);
  return body;
}

// Runs HandleClubFunds directly, without a router, against a real store. The chain proof and the
// audit are lambdas that read this fixture's fields when called, so a test changes their answer by
// setting a field between two requests. Members are built in declaration order: clock_ must stay
// ahead of club_ and gate_, which are constructed from it.
class ClubFundsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sources are copied once here, yet tests flip club_.ready_ and club_.configured_ later
    // and expect the next request to notice, so the copied callbacks have to look at club_ at call
    // time.
    routes_.money = club_.sources_;
    routes_.gate = &gate_;
    routes_.clock = &clock_;
    // The chain: one finalized 40-dollar transfer from the admin wallet.
    routes_.verifyFunding = [this](const store::Context&, std::string_view hash,
                                   std::string_view sender) -> base::Result<payments::ClubFunding> {
      // Recorded before either refusal, so an empty verified_ means that the handler never asked
      // the chain at all.
      verified_.emplace_back(hash, sender);
      // Both refusals reach the client as the same 409 text; the sender is checked first, so
      // another wallet fails even with the good hash.
      if (sender != kMoneyAdmin) return std::unexpected(payments::kFundingNotOneTransfer);
      if (base::ToLowerASCII(hash) != kFundingHash) return std::unexpected(payments::kFundingNotFinalized);
      // USDC has six decimals, so 40'000'000 units are 40 dollars. The request never carries this
      // amount.
      return payments::ClubFunding{40'000'000, 77, kFundingHash, kMoneyAdmin};
    };
    routes_.audit = [this]() -> base::Result<payments::BalanceAuditReport> {
      // Counted before the outcome is chosen, so failed audits count too. An empty auditStatus_
      // makes the audit itself fail, while any other text comes back as a finished report with
      // that status.
      ++audits_;
      if (auditStatus_.empty()) return std::unexpected(payments::kAuditBlockStale);
      payments::BalanceAuditReport report;
      report.Status = auditStatus_;
      return report;
    };
  }

  web::Response Call(const std::string& method, const std::string& body, std::string admin = kMoneyAdmin) {
    web::Request req;
    req.method = method;
    req.path = std::string(kClubFundsPath);
    req.body = body;
    AdminProof proof;
    proof.Address = std::move(admin);
    web::Response res;
    HandleClubFunds(routes_, req, res, proof);
    // Past the write gate's window, so only the gate's own test meets it.
    if (advance_) clock_.Advance(std::chrono::seconds(61));
    return res;
  }
  web::Response Post(const nlohmann::json& body, std::string admin = kMoneyAdmin) {
    return Call("POST", body.dump(), std::move(admin));
  }
  // The same number gives the same request key, which is how a test repeats a request or conflicts
  // with it. The amount stays text because its spelling is part of what is tested.
  static nlohmann::json Withdraw(int key, std::string amount, std::string recipient = kPayee) {
    return {{"Action", "withdraw"}, {"Amount", std::move(amount)}, {"Recipient", std::move(recipient)},
            {"RequestKey", MoneyKey(key)}, {"Confirmed", true}};
  }
  // The newline belongs to the expected body, since replies are compared byte for byte.
  static std::string Error(std::string_view text) { return nlohmann::json{{"error", text}}.dump() + "\n"; }

  base::ManualClock clock_{base::Time::Date(2026, 3, 1, 12, 0, 0)};
  testing::AdminMoneyStore club_{clock_};
  WalletAdmin gate_{clock_, WalletAdminHooks{[] { return base::Result<Inspection>(Inspection{kMoneyAdmin, "0"}); },
                                             [](const web::Request&) { return false; },
                                             [](const web::Request&) { return std::string("127.0.0.1"); }}};
  ClubFundsRoutes routes_;
  // Owned strings, because the views handed to the stub need not outlive the call.
  std::vector<std::pair<std::string, std::string>> verified_;
  std::string auditStatus_ = "matched";
  int audits_ = 0;
  // When false, the clock stands still between calls and all posts fall into one window of the
  // write gate.
  bool advance_ = true;
};

TEST_F(ClubFundsTest, ShowAndRefuse) {
  auto shown = Call("GET", "");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, R"({"available":"0","committed":"0","reserved":"0","guarantees":"0"})" "\n");
  const std::string confirm = "confirm this action";
  const std::string unsupported = "unsupported club-funds action";
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  } cases[] = {
      {"PUT", "{}", 405, "use POST"},
      {"DELETE", "", 405, "use POST"},
      {"POST", "", 400, confirm},
      {"POST", "[", 400, confirm},
      {"POST", R"({"Action":"deposit","Hash":"x"})", 400, confirm},
      {"POST", R"({"Action":"deposit","Confirmed":false})", 400, confirm},
      {"POST", R"({"Action":"deposit","Confirmed":true,"Memo":"x"})", 400, confirm},
      {"POST", R"({"Action":"Deposit","Confirmed":true})", 400, unsupported},
      {"POST", R"({"Action":"refund","Confirmed":true})", 400, unsupported},
      {"POST", R"({"Confirmed":true})", 400, unsupported},
  };
  // The posts here share one fixture and one gate; they avoid a 429 only because Call moves the
  // clock 61 seconds after each.
  for (const auto& c : cases) {
    auto res = Call(c.method, c.body);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.body;
    EXPECT_EQ(res.body, Error(c.error)) << c.method << " " << c.body;
  }
}

TEST_F(ClubFundsTest, DepositsAreProvedOnChainAndCreditedOnce) {
  const std::string unverified =
      "The direct USDC transfer is not finalized or could not be verified. Retry confirmation after finality.";
  auto pending = Post({{"Action", "deposit"}, {"Hash", kPendingHash}, {"Confirmed", true}});
  EXPECT_EQ(pending.status, 409);
  EXPECT_EQ(pending.body, Error(unverified));
  // Another wallet's transfer is not the club's.
  const std::string otherAdmin = "0x" + std::string(39, '9') + "e";
  // The hash is the one that would verify for kMoneyAdmin, so only the sender can cause this
  // refusal.
  EXPECT_EQ(Post({{"Action", "deposit"}, {"Hash", kFundingHash}, {"Confirmed", true}}, otherAdmin).body,
            Error(unverified));
  // Keys in any letter case; the hash is trimmed before the chain sees it;
  // the amount is the chain's.
  const nlohmann::json deposit = {{"action", "deposit"}, {"HASH", "  " + kFundingHash + " "}, {"confirmed", true}};
  // The second pass sends the same transaction again. It must also answer 200, so that a client
  // can safely retry, while the single ledger row and the balance of 40000000 below show that
  // nothing was credited twice.
  for (int i = 0; i < 2; ++i) {
    auto res = Post(deposit);
    EXPECT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, "{\"ok\":true}\n");
  }
  EXPECT_EQ(verified_.back(), std::make_pair(kFundingHash, std::string(kMoneyAdmin)));
  EXPECT_EQ(club_.Raw().Int("SELECT COUNT(*) FROM treasury_club_ledger"), 1);
  EXPECT_EQ(club_.ClubBuckets(), "40000000|0|0\n");
  EXPECT_EQ(Call("GET", "").body, R"({"available":"40000000","committed":"0","reserved":"0","guarantees":"0"})" "\n");
  // A verified transfer the store cannot record.
  routes_.verifyFunding = [](const store::Context&, std::string_view, std::string_view) {
    // This stub ignores its arguments and reports a transfer that differs from the recorded one,
    // so the request gets past the proof and the refusal comes from the store. The buckets must
    // then be unchanged.
    return base::Result<payments::ClubFunding>(payments::ClubFunding{5, 0, kPendingHash, kMoneyAdmin});
  };
  EXPECT_EQ(Post(deposit).body, Error("could not record club funding"));
  EXPECT_EQ(club_.ClubBuckets(), "40000000|0|0\n");
}

TEST_F(ClubFundsTest, WithdrawalsNeedAMatchedAuditUnlessStored) {
  // Puts 40000000 units in the club's account; the amounts below are chosen around that figure.
  ASSERT_EQ(Post({{"Action", "deposit"}, {"Hash", kFundingHash}, {"Confirmed", true}}).status, 200);
  const std::string details = "invalid withdrawal details";
  const std::string audit = "A matched balance audit is required before withdrawing club funds.";
  const std::string refused = "Insufficient uncommitted club funds or conflicting withdrawal request.";
  // The amounts separate three checks. "0" and "1.0000001" are malformed, and "50.000001" is well
  // formed but outside the payout limits. "40.000001" is 40000001 units: within the limits, but
  // one unit more than the club has, so only the reservation refuses it.
  struct Case {
    std::string name;
    nlohmann::json body;
    int status;
    std::string error;
  } cases[] = {
      {"seven decimals", Withdraw(1, "1.0000001"), 400, details},
      {"not an address", Withdraw(1, "5", "0x12"), 400, details},
      {"63-character key", ClubWith(Withdraw(1, "5"), "RequestKey", std::string(63, 'a')), 400,
       details},
      {"over the maximum", Withdraw(1, "50.000001"), 400, "invalid withdrawal amount"},
      {"zero", Withdraw(1, "0"), 400, details},
      {"under the minimum", Withdraw(1, "0.999999"), 400, "invalid withdrawal amount"},
      {"more than the club has", Withdraw(1, "40.000001"), 409, refused},
      {"the treasury as recipient", Withdraw(1, "5", base::ToLowerASCII(testing::kMoneyTreasury)), 409, refused},
      {"non-hex key", ClubWith(Withdraw(1, "5"), "RequestKey", std::string(64, 'z')), 409, refused},
  };
  // Most cases use key 1, and it is free again below only because a refused request stores nothing
  // under its key.
  for (const auto& c : cases) {
    auto res = Post(c.body);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, Error(c.error)) << c.name;
  }
  // The audit and the payout worker, for a new request.
  for (std::string status : {"pending", "mismatch", ""}) {
    // The empty status makes the audit call fail, which must read the same to the client as an
    // audit that is not matched.
    auditStatus_ = status;
    EXPECT_EQ(Post(Withdraw(1, "15")).body, Error(audit)) << status;
  }
  auditStatus_ = "matched";
  // Readiness and configuration share one error text, so each is switched off alone, with the
  // audit matched, to show that either is enough to refuse.
  club_.ready_ = false;
  EXPECT_EQ(Post(Withdraw(1, "15")).body, Error("withdrawals unavailable"));
  club_.ready_ = true;
  club_.configured_ = false;
  EXPECT_EQ(Post(Withdraw(1, "15")).body, Error("withdrawals unavailable"));
  club_.configured_ = true;
  // None of the refusals above may leave money reserved.
  EXPECT_EQ(club_.ClubBuckets(), "40000000|0|0\n");

  auto created = Post(Withdraw(1, "15"));
  ASSERT_EQ(created.status, 201) << created.body;
  const auto row = nlohmann::json::parse(created.body);
  EXPECT_EQ(row["amountUnits"], "15000000");
  // The stored request answers before the audit and the payout worker.
  auditStatus_ = "";
  // With the audit failing and payouts not ready, a new request could not succeed, so a 200 can
  // only come from the stored withdrawal.
  club_.ready_ = false;
  const int auditsBefore = audits_;
  // "15" and "15.000000" are both 15000000 units: the amounts are compared as values, not as typed
  // text.
  auto again = Post(Withdraw(1, "15.000000"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(nlohmann::json::parse(again.body), row);
  EXPECT_EQ(audits_, auditsBefore);
  // A known key with another amount or recipient is a conflict, and it too is answered while
  // payouts are still not ready.
  EXPECT_EQ(Post(Withdraw(1, "16")).body, Error("withdrawal request details changed"));
  EXPECT_EQ(Post(Withdraw(1, "15", kOtherPayee)).body, Error("withdrawal request details changed"));
  auditStatus_ = "matched";
  club_.ready_ = true;
  // After the first withdrawal 40000000 - 15000000 = 25000000 units are left, and this asks for
  // 25000001. Key 2 is new, so the refusal comes from the reservation and not from the comparison
  // with a stored request.
  EXPECT_EQ(Post(Withdraw(2, "25.000001")).body, Error(refused));
  EXPECT_EQ(club_.ClubBuckets(), "25000000|0|15000000\n");
  // The single row has no account, which keeps a club withdrawal apart from those of members.
  EXPECT_EQ(club_.Raw().Query("SELECT account_id IS NULL, request_key, amount, recipient FROM usdc_withdrawals"),
            "1|" + MoneyKey(1) + "|15000000|" + kPayee + "\n");
  // One row in total: the repeat and the refused requests added none.
  EXPECT_EQ(club_.Raw().Int("SELECT COUNT(*) FROM admin_actions WHERE actor = '" + kMoneyAdmin + "'"), 1);
}

TEST_F(ClubFundsTest, TheWriteGateCountsEveryPost) {
  advance_ = false;
  // Posts that end in 400 still use up the gate's allowance, so twenty useless ones are enough to
  // block the valid deposit that follows.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Post({{"Action", "x"}, {"Confirmed", true}}).status, 400) << i;
  auto refused = Post({{"Action", "deposit"}, {"Hash", kFundingHash}, {"Confirmed", true}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, Error("try again later"));
  // The gate answers before any chain lookup is spent on the request.
  EXPECT_TRUE(verified_.empty());
  // Reading is not limited, even while posts are refused.
  EXPECT_EQ(Call("GET", "").status, 200);
}

}  // namespace
}  // namespace cardora::admin
