// The support withdrawal on a real SQLite store: the refusals in their order
// with their exact texts, the store's refusals, and replays of a request key.
#include "admin/support_withdrawal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/admin_money_test_util.h"
#include "admin/members.h"
#include "base/text.h"

namespace cardora::admin {
namespace {

using testing::kMoneyAdmin;
using testing::kMoneyTreasury;
using testing::kOtherPayee;
using testing::kPayee;
using testing::MoneyKey;

// The body with one key set.
nlohmann::json SupportWith(nlohmann::json body, const std::string& key, nlohmann::json value) {
  // The body is taken by value, so the caller's object keeps its fields and one base request can
  // feed many cases.
  body[key] = std::move(value);
  return body;
}

// Calls the handler directly, without the router or the write gate, then reads the tables back
// with SQL. Each test builds its own clock_ and club_, so tests can use the same key numbers.
class SupportWithdrawalTest : public ::testing::Test {
 protected:
  web::Response Post(const nlohmann::json& body) {
    web::Request req;
    req.method = "POST";
    req.path = std::string(kAdminWithdrawalPath);
    req.body = body.dump();
    AdminProof proof;
    proof.Address = kMoneyAdmin;
    web::Response res;
    HandleSupportWithdrawal(club_.sources_, req, res, proof);
    return res;
  }
  // The number picks the request key, so passing the same number again is how a test builds a
  // replay.
  static nlohmann::json Request(std::string name, int key, std::string amount, std::string recipient = kPayee) {
    return {{"username", std::move(name)}, {"requestKey", MoneyKey(key)}, {"recipient", std::move(recipient)},
            {"amount", std::move(amount)}, {"confirmed", true}};
  }
  // Replies are compared whole, including the newline that ends the body, so a changed text or an
  // extra field fails the test.
  static std::string Error(std::string_view text) { return nlohmann::json{{"error", text}}.dump() + "\n"; }
  int64_t Count(const std::string& sql) { return club_.Raw().Int(sql); }

  // Must stay above club_, which is constructed from it: members are initialised in the order they
  // are declared.
  base::ManualClock clock_{base::Time::Date(2026, 3, 1, 12, 0, 0)};
  testing::AdminMoneyStore club_{clock_};
};

TEST_F(SupportWithdrawalTest, RefusalsInOrder) {
  const std::string details = "invalid withdrawal details";
  const std::string address = "Enter a valid Polygon wallet address.";
  const std::string decimals = "Enter an amount with up to six decimal places.";
  const nlohmann::json ok = Request("Ann", 1, "10");
  std::string upperTreasury = kMoneyTreasury;
  // This also turns the "0x" prefix into "0X", so the next line puts the small x back. Otherwise
  // the case could be refused for its prefix and would not show that the treasury comparison
  // ignores case.
  for (char& c : upperTreasury) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upperTreasury[1] = 'x';
  // Rows made with SupportWith change one field of a valid request, so the expected text shows
  // which check refused it. The 43-character recipient is a space plus a 42-character address:
  // length is counted before trimming. The amounts 0.999999 and 50.000001 lie one unit below 1 and
  // one unit above 50. Sixty-four z's pass the length check and are refused later, with another
  // text.
  struct Case {
    std::string name;
    nlohmann::json body;
    int status;
    std::string error;
  } cases[] = {
      {"unconfirmed", SupportWith(ok, "confirmed", false), 400, details},
      {"unknown key", SupportWith(ok, "note", "x"), 400, details},
      {"empty name", SupportWith(ok, "username", ""), 400, details},
      {"65-character name", SupportWith(ok, "username", std::string(65, 'n')), 400, details},
      {"63-character key", SupportWith(ok, "requestKey", std::string(63, 'a')), 400, details},
      {"25-character amount", SupportWith(ok, "amount", "1" + std::string(24, '0')), 400, details},
      {"43-character recipient", SupportWith(ok, "recipient", " " + kPayee), 400, details},
      {"treasury in other case", SupportWith(ok, "recipient", upperTreasury), 400, address},
      {"not an address", SupportWith(ok, "recipient", "0x12"), 400, address},
      {"seven decimals", SupportWith(ok, "amount", "1.0000001"), 400, decimals},
      {"zero", SupportWith(ok, "amount", "0"), 400, decimals},
      {"under the minimum", SupportWith(ok, "amount", "0.999999"), 400,
       "The withdrawal amount is outside the permitted limits."},
      {"over the maximum", SupportWith(ok, "amount", "50.000001"), 400,
       "The withdrawal amount is outside the permitted limits."},
      {"unknown member", Request("Nobody", 1, "10"), 404, "Username not found."},
      {"too little", Request("Cat", 1, "10"), 409, "Insufficient available balance."},
      {"non-hex key", SupportWith(ok, "requestKey", std::string(64, 'z')), 400,
       "account: invalid details"},
  };
  for (const auto& c : cases) {
    const web::Response res = Post(c.body);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, Error(c.error)) << c.name;
  }
  // Checked after the whole table, so a refusal that left a reservation or an admin row behind
  // would show here.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usdc_withdrawals"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM admin_actions"), 0);

  // The money services, for a new request only.
  club_.ready_ = false;
  // Key 1 has no stored withdrawal yet, as the counts above show, so the request gets past the
  // replay lookup and reaches the readiness check.
  EXPECT_EQ(Post(ok).body, Error("Withdrawals are temporarily unavailable. Please try again later."));
  club_.ready_ = true;
  // Readiness is switched back on first, because it is checked before the configuration and would
  // answer with its own longer text.
  club_.configured_ = false;
  auto res = Post(ok);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.body, Error("Withdrawals are temporarily unavailable."));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM usdc_withdrawals"), 0);
}

TEST_F(SupportWithdrawalTest, ReplaysAnswerTheStoredRequest) {
  // The leading space and small letters must still find the member Ann, since the rows below
  // belong to acc_ann.
  auto first = Post(Request(" ann", 1, "12.5"));
  ASSERT_EQ(first.status, 201) << first.body;
  const auto created = nlohmann::json::parse(first.body);
  // Units are millionths of a dollar: 12.5 * 1,000,000 = 12500000, sent as a string.
  EXPECT_EQ(created["amountUnits"], "12500000");
  EXPECT_EQ(created["recipient"], kPayee);
  EXPECT_EQ(created["state"], "queued");
  // The same review again, the recipient typed in capitals and the amount
  // with trailing zeros, even with the payout worker down: the stored row.
  club_.ready_ = false;
  // The prefix is kept in lower case and the loop starts at index 2, so only the digits after it
  // change.
  std::string upperPayee = "0x" + kPayee.substr(2);
  for (size_t i = 2; i < upperPayee.size(); ++i) upperPayee[i] = static_cast<char>(std::toupper(upperPayee[i]));
  for (const auto& again : {Request("Ann", 1, "12.5"), Request("ANN", 1, "12.500000", upperPayee)}) {
    auto res = Post(again);
    EXPECT_EQ(res.status, 200) << again;
    // Comparing the parsed objects covers the id and the other fields, so a second withdrawal with
    // equal details would not pass.
    EXPECT_EQ(nlohmann::json::parse(res.body), created) << again;
  }
  club_.ready_ = true;
  const std::string changed = "Withdrawal request details changed. Start a new review.";
  // 12.4 is 12400000 units against the stored 12500000; the next line keeps the amount and changes
  // the recipient instead.
  EXPECT_EQ(Post(Request("Ann", 1, "12.4")).body, Error(changed));
  EXPECT_EQ(Post(Request("Ann", 1, "12.5", kOtherPayee)).body, Error(changed));
  // The key used for another member is the store's conflict.
  auto moved = Post(Request("Bob", 1, "12.5"));
  // The replay lookup goes by administrator, member and key, so Bob's request finds no row there
  // and the reservation itself refuses the reused key.
  EXPECT_EQ(moved.status, 409);
  EXPECT_EQ(moved.body, Error("account changed or request reference was already used; refresh and review again"));
  // A second withdrawal while the first is queued.
  auto pending = Post(Request("Ann", 2, "1"));
  // A new key is no replay, so this refusal comes from the reservation, which allows a member one
  // queued withdrawal.
  EXPECT_EQ(pending.status, 409);
  EXPECT_EQ(pending.body, Error("This user already has a pending withdrawal."));

  // One reservation, one admin action, the member's money moved once.
  EXPECT_EQ(club_.Raw().Query("SELECT account_id, request_key, amount, state FROM usdc_withdrawals"),
            "acc_ann|" + MoneyKey(1) + "|12500000|queued\n");
  EXPECT_EQ(club_.Raw().Query("SELECT actor, action, target FROM admin_actions"),
            kMoneyAdmin + "|withdraw_usdc|acc_ann\n");
  // The withdrawal moves 12500000 units from the first bucket to the third: 87500000 + 12500000 is
  // still 100000000.
  EXPECT_EQ(club_.MemberBuckets("acc_ann"), "87500000|0|12500000\n");
  // The row holds the treasury in lower case, so the configured spelling is lowered before
  // comparing.
  EXPECT_EQ(club_.Raw().Query("SELECT treasury, signer FROM usdc_withdrawals"),
            base::ToLowerASCII(kMoneyTreasury) + "|" + testing::kMoneySigner + "\n");
}

TEST_F(SupportWithdrawalTest, DailyLimit) {
  // Cancelled withdrawals count towards the member's requests of the day.
  for (int key = 1; key <= 3; ++key) {
    // Each round needs a new key, or the handler would answer 200 with the earlier withdrawal.
    auto res = Post(Request("Bob", key, "2"));
    ASSERT_EQ(res.status, 201) << res.body;
    const std::string id = nlohmann::json::parse(res.body)["id"];
    // Closing the withdrawal lets the next round through; while it stayed queued, the reservation
    // would answer 409 for a pending one.
    ASSERT_TRUE(club_.store_->FinalizeWithdrawal(id, false, 1, "0x" + std::string(64, '6')).has_value());
  }
  auto limited = Post(Request("Bob", 4, "2"));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, Error("Daily withdrawal request limit reached. Please try again tomorrow."));
  // The three withdrawals of 2000000 units each were returned in full, and the refused fourth took
  // nothing.
  EXPECT_EQ(club_.MemberBuckets("acc_bob"), "100000000|0|0\n");
}

}  // namespace
}  // namespace cardora::admin
