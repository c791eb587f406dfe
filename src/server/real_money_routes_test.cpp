// The real-money routes over a real loopback listener with a database file:
// the USDC cashier, withdrawal requests (every refusal, the stored answer,
// two at once), deposit links and the deposit session on a manual clock.
// The money services stand on status sources the tests set, the treasury
// inspection on a function.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "location/checker.h"
#include "server/real_money_routes.h"
#include "store/store.h"
#include "store/test_util.h"
#include "web/http_test_support.h"
#include "web/routes.h"
#include "web/throttle.h"

namespace cardora::server {
namespace {

using web::testing::Client;
using web::testing::LoopbackServer;
using web::testing::Reply;

constexpr std::string_view kRmTreasury = "0x00000000000000000000000000000000000000a7";
constexpr std::string_view kRmSigner = "0x000000000000000000000000000000000000005a";
constexpr std::string_view kRmRecipient = "0x1111111111111111111111111111111111111111";
constexpr std::string_view kRmPassword = "correct horse 1";

// ordered_json keeps the order in which the keys were parsed, so comparing this list checks the
// order of the reply's fields as well as their names. A plain nlohmann::json would sort them.
std::vector<std::string> rmKeys(const nlohmann::ordered_json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// Sixty-four equal characters: a well-formed request key when the character is a hex digit.
// Different characters give independent requests, the same one a resend.
std::string rmKey(char c) { return std::string(64, c); }

// Gives each test its own database file with one signed-in account, and the real routes served
// over loopback. Time comes from the manual clock, and service availability from the flags below,
// so a test changes the world by setting a member between requests.
class RealMoneyRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/cardora-realmoney-XXXXXX";
    dir = mkdtemp(tmpl);
    auto opened = store::Store::Open(dir + "/cardora.db", *clock);
    ASSERT_TRUE(opened) << opened.error();
    db = std::move(*opened);
    auto ann = db->CreateAccount("ann", "ann@example.com", std::string(kRmPassword), 0);
    ASSERT_TRUE(ann) << ann.error();
    id = ann->ID;
    auto grant = db->NewSession(id, std::chrono::hours(1));
    ASSERT_TRUE(grant) << grant.error();
    cookie = fmt::format("{}={}", kSessionCookie, grant->Token);
    settings.TreasuryAddress = std::string(kRmTreasury);
    settings.DepositsEnabled = true;
    settings.WithdrawalsEnabled = true;
    settings.PayoutWalletAddress = std::string(kRmSigner);
    settings.WithdrawalMinimumUSDC = "1";
    settings.WithdrawalMaximumUSDC = "500";
    Start();
  }
  void TearDown() override {
    // The server goes first because its handler calls into mux and routes. RealMoney holds
    // references to money, auth and the database, so it goes before them, and the database is
    // closed before its directory is removed.
    server.reset();
    routes.reset();
    money.reset();
    auth.reset();
    db.reset();
    std::filesystem::remove_all(dir);
  }

  // (Re)builds the services and routes from `settings`.
  void Start() {
    // On a second call the old server and routes must be gone before money and auth are replaced,
    // since the routes refer to the old objects.
    server.reset();
    routes.reset();
    money = std::make_unique<payments::MoneyServices>(settings, nullptr);
    // The source reads depositsReady when it is asked, so a test can flip the flag without calling
    // Start again. The withdrawal source below works the same way.
    money->AttachScanner([this] {
      payments::Status s;
      s.Ready = depositsReady;
      s.Reason = depositsReady ? "ready" : "scanner_syncing";
      return s;
    });
    money->AttachWithdrawals([this] { return payments::Availability{withdrawalsReady, withdrawalsReady ? "ready" : "rpc_error"}; });
    auth = std::make_unique<Authn>(*db, 0, throttle, registerThrottle, *clock);
    // RealMoney keeps a reference to `settings`, not a copy. A limit changed by a test therefore
    // counts from the next request on, without a restart.
    routes = std::make_unique<RealMoney>(
        *auth, *db, *money, settings,
        [this]() -> base::Result<admin::Inspection> {
          if (!inspectionOK) return base::Fail("endpoints disagree");
          // This address differs from kRmTreasury on purpose of the check: a cashier that reported
          // the inspection's address as treasuryAddress would fail the comparison with the
          // configured one.
          return admin::Inspection{"0x00000000000000000000000000000000000000ad", "123456789"};
        },
        *clock);
    mux = std::make_unique<web::Mux>();
    mux->Handle(std::string(kUSDCCashierPath), [this](const web::Request& q, web::Response& r) { HandleUSDCCashier(*routes, q, r); });
    mux->Handle(std::string(kWithdrawalPath), [this](const web::Request& q, web::Response& r) { HandleWithdrawal(*routes, q, r); });
    mux->Handle(std::string(kDepositLinkPath), [this](const web::Request& q, web::Response& r) { HandleDepositLink(*routes, q, r); });
    mux->Handle(std::string(kDepositSessionPath),
                [this](const web::Request& q, web::Response& r) { HandleDepositSession(*routes, q, r); });
    server = std::make_unique<LoopbackServer>([this](const web::Request& q, web::Response& r) { mux->Serve(q, r); });
  }

  // The account's deposit reference (made with its first link) and a credited
  // deposit of `units` in a finalized block.
  std::string Fund(int64_t units, std::string_view txHash) {
    auto token = db->CreateDepositLink(id, clock->Now());
    // EXPECT and not ASSERT throughout: a failed ASSERT returns without a value, which does not
    // compile in a function that returns a string.
    EXPECT_TRUE(token) << token.error();
    auto link = db->DepositLink(*token, clock->Now());
    EXPECT_TRUE(link) << link.error();
    // The cursor carries the next block to scan and the hash before it. The deposit is placed in
    // exactly that next block, so the batch continues where the stored scan stands.
    auto cursor = db->DepositScan(kRmTreasury, 1);
    EXPECT_TRUE(cursor) << cursor.error();
    // The first batch names the block before the start (its parent's hash).
    if (cursor->PreviousHash.empty()) cursor->PreviousHash = "0x" + std::string(64, '9');
    store::USDCDeposit d;
    d.TransactionHash = std::string(txHash);
    d.LogIndex = 0;
    d.BlockNumber = cursor->NextBlock;
    d.BlockHash = "0x" + std::string(64, 'b');
    d.Reference = link->Reference;
    d.Payer = "0x" + std::string(40, 'c');
    // Amounts in the store are whole units of a millionth of a USDC, as text: 10'000'000 units are
    // 10 USDC.
    d.Amount = std::to_string(units);
    auto done = db->CommitDepositScan(kRmTreasury, *cursor, cursor->NextBlock + 1, "0x" + std::string(64, 'd'),
                                      std::vector<store::USDCDeposit>{d});
    EXPECT_TRUE(done) << done.error();
    return link->Reference;
  }

  // Every call makes its own Client, so two threads can use this at once without sharing a
  // connection. An empty `type` sends no Content-Type header, and signedIn = false leaves out the
  // session cookie.
  Reply Call(const std::string& method, std::string_view path, const std::string& body = "",
             const std::string& type = "application/json", bool signedIn = true) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (signedIn) headers.emplace_back("Cookie", cookie);
    if (!type.empty()) headers.emplace_back("Content-Type", type);
    return Client(server->Port()).Do(method, std::string(path), headers, body);
  }
  // `amount` is decimal USDC as a player would type it, while the replies speak in units: "2.5"
  // here comes back as "2500000". The default recipient and password are valid, so a test names
  // just the part it wants refused.
  static nlohmann::json Withdrawal(std::string_view key, std::string_view amount,
                                   std::string_view recipient = kRmRecipient,
                                   std::string_view password = kRmPassword) {
    return {{"requestKey", key}, {"recipient", recipient}, {"amount", amount}, {"password", password}};
  }
  Reply Withdraw(const nlohmann::json& body) { return Call("POST", kWithdrawalPath, body.dump()); }
  nlohmann::ordered_json Cashier() {
    Reply r = Call("GET", kUSDCCashierPath, "", "");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.Header("cache-control"), "no-store");
    return nlohmann::ordered_json::parse(r.body);
  }
  std::string Available() { return Cashier()["availableUnits"]; }

  std::string dir;
  // Declared ahead of the database and the throttles, which take *clock. Members are initialised
  // in declaration order and destroyed in reverse, so the clock has to stay above them.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>(base::Time::Unix(1'800'000'000));
  std::unique_ptr<store::Store> db;
  std::string id, cookie;
  config::PaymentSettings settings;
  bool depositsReady = true, withdrawalsReady = true, inspectionOK = true;
  // Eight attempts in five minutes. Authn gets this throttle by reference, and the withdrawal
  // route counts in it under "withdrawal|" plus the account id, which is why tests can clear the
  // count directly.
  web::LoginThrottle throttle{8, std::chrono::minutes(5), *clock};
  web::LoginThrottle registerThrottle{100, std::chrono::hours(1), *clock};
  std::unique_ptr<Authn> auth;
  std::unique_ptr<payments::MoneyServices> money;
  std::unique_ptr<RealMoney> routes;
  std::unique_ptr<web::Mux> mux;
  std::unique_ptr<LoopbackServer> server;
};

// Follows 50 USDC through one withdrawal of 2.5: the reservation moves 2,500,000 units from
// available to reserved, leaving 47,500,000, and the total stays at 50,000,000 because nothing has
// been paid out.
TEST_F(RealMoneyRoutesTest, CashierShowsBucketsMovementsWithdrawalsAndLimits) {
  const std::string tx = "0x" + std::string(64, 'e');
  Fund(50'000'000, tx);
  Reply made = Withdraw(Withdrawal(rmKey('1'), "2.5"));
  ASSERT_EQ(made.status, 201) << made.body;

  nlohmann::ordered_json c = Cashier();
  EXPECT_EQ(rmKeys(c), (std::vector<std::string>{
                           "accountId", "asset", "network", "chainId", "decimals", "availableUnits", "committedUnits",
                           "reservedUnits", "totalUnits", "depositsEnabled", "depositStatus", "withdrawalsEnabled",
                           "withdrawalStatus", "treasuryAddress", "treasuryBalanceUnits", "withdrawals",
                           "withdrawalMinimumUnits", "withdrawalMaximumUnits", "ledger"}));
  EXPECT_EQ(c["accountId"], id);
  EXPECT_EQ((std::vector<nlohmann::ordered_json>{c["asset"], c["network"], c["chainId"], c["decimals"]}),
            (std::vector<nlohmann::ordered_json>{"USDC", "Polygon PoS", 137, 6}));
  EXPECT_EQ(c["availableUnits"], "47500000");
  EXPECT_EQ(c["committedUnits"], "0");
  EXPECT_EQ(c["reservedUnits"], "2500000");
  EXPECT_EQ(c["totalUnits"], "50000000");
  EXPECT_EQ(c["depositsEnabled"], true);
  EXPECT_EQ(c["depositStatus"], "ready");
  EXPECT_EQ(c["withdrawalsEnabled"], true);
  EXPECT_EQ(c["treasuryAddress"], kRmTreasury);
  EXPECT_EQ(c["treasuryBalanceUnits"], "123456789");
  EXPECT_EQ(c["withdrawalMinimumUnits"], "1000000");
  EXPECT_EQ(c["withdrawalMaximumUnits"], "500000000");
  ASSERT_EQ(c["withdrawals"].size(), 1u);
  // The cashier must list the withdrawal exactly as the POST answered it, so a client can treat
  // both as the same record.
  EXPECT_EQ(c["withdrawals"][0], nlohmann::ordered_json::parse(made.body));

  ASSERT_EQ(c["ledger"].size(), 2u);
  // Newest first: the reservation precedes the deposit although it was made second. The manual
  // clock stands still between the two, so the order cannot rest on the time alone.
  const auto& reserve = c["ledger"][0];
  EXPECT_EQ(rmKeys(reserve), (std::vector<std::string>{"id", "availableDelta", "committedDelta", "reservedDelta",
                                                       "kind", "ref", "createdAt"}));
  EXPECT_EQ(reserve["kind"], "withdrawal_reserved");
  EXPECT_EQ(reserve["availableDelta"], "-2500000");
  EXPECT_EQ(reserve["reservedDelta"], "2500000");
  const auto& deposit = c["ledger"][1];
  // A deposit's entry has a transactionHash field, while the reservation's above leaves the key
  // out altogether. The withdrawal record differs again: there the key is present with an empty
  // string until a hash is known.
  EXPECT_EQ(rmKeys(deposit), (std::vector<std::string>{"id", "transactionHash", "availableDelta", "committedDelta",
                                                       "reservedDelta", "kind", "ref", "createdAt"}));
  EXPECT_EQ(deposit["transactionHash"], tx);
  EXPECT_EQ(deposit["availableDelta"], "50000000");
  EXPECT_TRUE(deposit["id"].is_string());

  // A failed inspection nulls the balance only; invalid withdrawal settings
  // zero the limits only.
  inspectionOK = false;
  // Seven decimals are one more than USDC has, so the minimum is invalid. The maximum of "500" is
  // still fine, yet both limits turn to "0": they are read together or not at all.
  settings.WithdrawalMinimumUSDC = "1.0000001";
  c = Cashier();
  EXPECT_TRUE(c["treasuryBalanceUnits"].is_null());
  EXPECT_EQ(c["treasuryAddress"], kRmTreasury);
  EXPECT_EQ(c["withdrawalMinimumUnits"], "0");
  EXPECT_EQ(c["withdrawalMaximumUnits"], "0");
  EXPECT_EQ(c["availableUnits"], "47500000");
}

TEST_F(RealMoneyRoutesTest, CashierWithoutTreasuryShowsNullsAndBothServicesDisabled) {
  // Assigned in place, so references to `settings` stay valid. Start still attaches two sources
  // that report ready; the replies below show that disabled settings outweigh them. The minimum of
  // 1,000,000 units comes from the default settings.
  settings = config::PaymentSettings{};
  Start();
  nlohmann::ordered_json c = Cashier();
  EXPECT_TRUE(c["treasuryAddress"].is_null());
  EXPECT_TRUE(c["treasuryBalanceUnits"].is_null());
  EXPECT_EQ(c["depositsEnabled"], false);
  EXPECT_EQ(c["depositStatus"], "scanner_disabled");
  EXPECT_EQ(c["withdrawalsEnabled"], false);
  EXPECT_EQ(c["withdrawalStatus"], "withdrawals_disabled");
  EXPECT_EQ(c["withdrawalMinimumUnits"], "1000000");
  EXPECT_EQ(c["ledger"], nlohmann::ordered_json::array());
  EXPECT_EQ(c["withdrawals"], nlohmann::ordered_json::array());

  Reply r = Call("POST", kUSDCCashierPath, "{}");
  EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{405, std::string("{\"error\":\"use GET\"}\n")}));
  EXPECT_EQ(r.Header("allow"), "GET");
  r = Call("GET", kUSDCCashierPath, "", "", false);
  EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{401, std::string("{\"error\":\"not signed in\"}\n")}));
}

// The rows follow the route's checks from the outside in: method, content type, session, body,
// password, recipient. The last three rows alone get past the body check and can count as
// attempts, so the throttle of eight is not reached and needs no reset.
TEST_F(RealMoneyRoutesTest, WithdrawalRefusalsInOrder) {
  Fund(10'000'000, "0x" + std::string(64, 'e'));
  // The same address as kRmTreasury with its hex letter in upper case. Its refusal shows that the
  // treasury is recognised whatever the case, so a withdrawal cannot be sent back to it by
  // respelling.
  const std::string treasuryUpper = "0x00000000000000000000000000000000000000A7";
  struct Case {
    std::string name, method, type, body;
    bool signedIn;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"method", "GET", "", "", true, 405, "use POST"},
      {"type", "POST", "text/plain", Withdrawal(rmKey('a'), "2").dump(), true, 415, "send a JSON body"},
      {"sign-in", "POST", "application/json", Withdrawal(rmKey('a'), "2").dump(), false, 401, "not signed in"},
      {"not json", "POST", "application/json", "{", true, 400, "invalid withdrawal details"},
      {"short key", "POST", "application/json", Withdrawal(std::string(63, 'a'), "2").dump(), true, 400,
       "invalid withdrawal details"},
      {"long password", "POST", "application/json", Withdrawal(rmKey('a'), "2", kRmRecipient, std::string(257, 'p')).dump(),
       true, 400, "invalid withdrawal details"},
      {"unknown key", "POST", "application/json", R"({"requestKey":"x","extra":1})", true, 400,
       "invalid withdrawal details"},
      {"wrong password", "POST", "application/json", Withdrawal(rmKey('a'), "2", kRmRecipient, "wrong horse 1").dump(),
       true, 403, "Current password is incorrect."},
      {"treasury in other case", "POST", "application/json", Withdrawal(rmKey('a'), "2", treasuryUpper).dump(), true,
       400, "Enter a valid Polygon wallet address."},
      {"not an address", "POST", "application/json", Withdrawal(rmKey('a'), "2", "0x1234").dump(), true, 400,
       "Enter a valid Polygon wallet address."},
  };
  for (const Case& c : cases) {
    Reply r = Call(c.method, kWithdrawalPath, c.body, c.type, c.signedIn);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.body, nlohmann::json({{"error", c.error}}).dump() + "\n") << c.name;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << c.name;
  }
  // The full 10 USDC are still available, so no refused row left a reservation behind.
  EXPECT_EQ(Available(), "10000000");
}

// Goes on where the refusals above end: the body, password and recipient are fine here, and the
// amount, the limits, the balance, the key or the service decides. Amount errors answer 400,
// conflicts with stored state 409, and an unavailable service 503.
TEST_F(RealMoneyRoutesTest, WithdrawalAmountsLimitsAvailabilityAndStoreRefusals) {
  Fund(10'000'000, "0x" + std::string(64, 'e'));
  struct Case {
    std::string name, key, amount;
    int status;
    std::string error;
  };
  // The bounds are tested one unit past the edge: 500.000001 is 500,000,001 units against a
  // maximum of 500,000,000, and 10.000001 is one unit more than the balance. Reusing one key
  // across the rows works because a refused request stores nothing under it. The last key has 62 +
  // 2 = 64 characters but 66 bytes in UTF-8, so it passes the length check and is refused later,
  // like the one that is not hex.
  const std::vector<Case> cases = {
      {"zero", rmKey('a'), "0", 400, "Enter an amount with up to six decimal places."},
      {"seven decimals", rmKey('a'), "1.0000001", 400, "Enter an amount with up to six decimal places."},
      {"below the minimum", rmKey('a'), "0.5", 400, "The withdrawal amount is outside the permitted limits."},
      {"above the maximum", rmKey('a'), "500.000001", 400, "The withdrawal amount is outside the permitted limits."},
      {"more than available", rmKey('a'), "10.000001", 409, "Insufficient available balance."},
      {"a key that is not hex", std::string(64, 'z'), "2", 409, "Withdrawal request details changed. Start a new review."},
      {"64 characters, not 64 bytes", std::string(62, 'a') + "\u00e9\u00e9", "2", 409,
       "Withdrawal request details changed. Start a new review."},
  };
  for (const Case& c : cases) {
    Reply r = Withdraw(Withdrawal(c.key, c.amount));
    EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{c.status, nlohmann::json({{"error", c.error}}).dump() + "\n"}))
        << c.name;
    // Refused requests count as attempts too. Without this reset the rows would add up towards the
    // limit of eight and later requests could get 429 instead of the answer under test.
    throttle.Reset("withdrawal|" + id);
  }
  withdrawalsReady = false;
  Reply r = Withdraw(Withdrawal(rmKey('b'), "2"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"Withdrawals are temporarily unavailable. Please try again later.\"}\n");
  withdrawalsReady = true;
  // The service is ready again, but a maximum that is not a number leaves no limits to check
  // against. That is refused as well, with a shorter message than the one for a service that is
  // down.
  settings.WithdrawalMaximumUSDC = "ten";
  r = Withdraw(Withdrawal(rmKey('b'), "2"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"Withdrawals are temporarily unavailable.\"}\n");
  settings.WithdrawalMaximumUSDC = "500";
  throttle.Reset("withdrawal|" + id);

  // One pending withdrawal per account: the second request has a new key and 8 USDC would cover
  // its 2, but it is refused while the first is queued. The balance of 8,000,000 shows that it
  // took nothing.
  r = Withdraw(Withdrawal(rmKey('c'), "2"));
  ASSERT_EQ(r.status, 201) << r.body;
  r = Withdraw(Withdrawal(rmKey('d'), "2"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"You already have a pending withdrawal.\"}\n");
  EXPECT_EQ(Available(), "8000000");
}

TEST_F(RealMoneyRoutesTest, AStoredRequestAnswersWithItsFirstOutcome) {
  Fund(10'000'000, "0x" + std::string(64, 'e'));
  // The spaces around the recipient are trimmed before it is stored, as the comparison with
  // kRmRecipient below shows.
  Reply first = Withdraw(Withdrawal(rmKey('1'), "3", " 0x1111111111111111111111111111111111111111 "));
  ASSERT_EQ(first.status, 201) << first.body;
  const auto w = nlohmann::ordered_json::parse(first.body);
  EXPECT_EQ(rmKeys(w), (std::vector<std::string>{"id", "requestKey", "recipient", "amountUnits", "state",
                                                 "transactionHash", "createdAt", "updatedAt"}));
  EXPECT_EQ(w["recipient"], kRmRecipient);
  EXPECT_EQ(w["amountUnits"], "3000000");
  EXPECT_EQ(w["state"], "queued");
  EXPECT_EQ(w["transactionHash"], "");

  // "3.000000" and "3" are both 3,000,000 units, and the trimmed recipient is the same, so this
  // counts as the same request. It gets 200 instead of 201, with the first body byte for byte.
  Reply again = Withdraw(Withdrawal(rmKey('1'), "3.000000"));
  EXPECT_EQ((std::pair{again.status, again.body}), (std::pair{200, first.body}));
  // A known key with another amount or recipient is a conflict. Answering with the stored
  // withdrawal would make the caller believe the changed details were accepted.
  for (const auto& changed : {Withdrawal(rmKey('1'), "4"),
                              Withdrawal(rmKey('1'), "3", "0x2222222222222222222222222222222222222222")}) {
    Reply r = Withdraw(changed);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body, "{\"error\":\"Withdrawal request details changed. Start a new review.\"}\n");
  }
  // Paid, and withdrawals off since: the resend still shows it.
  {
    // No payout runs in this fixture, so the row is moved to paid directly through a second
    // connection, which the block closes before the next request.
    store::testing::RawDB raw(dir + "/cardora.db");
    raw.Exec(fmt::format("UPDATE usdc_withdrawals SET state = 'paid', tx_hash = '0x{}' WHERE id = '{}'",
                         std::string(64, 'f'), w["id"].get<std::string>()));
  }
  // Withdrawals are now off in the settings and in the service. The resend must still get 200, so
  // the stored request has to be looked up before availability is checked; otherwise a player
  // could not learn the outcome of a payment already made.
  withdrawalsReady = false;
  settings.WithdrawalsEnabled = false;
  Start();
  Reply paid = Withdraw(Withdrawal(rmKey('1'), "3"));
  ASSERT_EQ(paid.status, 200) << paid.body;
  EXPECT_EQ(nlohmann::json::parse(paid.body)["state"], "paid");
  EXPECT_EQ(nlohmann::json::parse(paid.body)["transactionHash"], "0x" + std::string(64, 'f'));
}

TEST_F(RealMoneyRoutesTest, TheNinthRequestInFiveMinutesIsRefusedEvenWithTheRightPassword) {
  // The password is right each time and the amount is what gets refused, which shows that every
  // checked request uses up an attempt, not just those with a wrong password.
  for (int i = 0; i < 8; ++i) {
    Reply r = Withdraw(Withdrawal(rmKey('a'), "0"));
    EXPECT_EQ(r.status, 400) << i << ": " << r.body;
  }
  Reply r = Withdraw(Withdrawal(rmKey('a'), "2"));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "{\"error\":\"too many attempts; wait a few minutes\"}\n");
  // A malformed body is not counted; the window ends after five minutes.
  EXPECT_EQ(Withdraw(Withdrawal(std::string(3, 'a'), "2")).status, 400);
  // One second past the window. The zero amount then gets its ordinary 400 again, where a count
  // still running would give 429.
  clock->Advance(std::chrono::minutes(5) + std::chrono::seconds(1));
  EXPECT_EQ(Withdraw(Withdrawal(rmKey('a'), "0")).status, 400);
}

// The password check is password work like a sign-in's: past its client's
// bound it is refused at once, before anything is reserved.
TEST_F(RealMoneyRoutesTest, APasswordCheckPastTheClientsBoundIsRefusedBeforeAnyReservation) {
  Fund(10'000'000, "0x" + std::string(64, 'e'));
  // With this bound a single check in progress fills the share of one client address, so holding
  // one entry below is enough to have the request refused.
  auth->BoundPasswordWork(4, 1);
  {
    // The entry is given back when `held` leaves the block. The request after it depends on that;
    // with the entry still held it would be refused too.
    auto held = auth->derivations().Enter("127.0.0.1");  // the test client's address
    ASSERT_TRUE(held.has_value());
    Reply r = Withdraw(Withdrawal(rmKey('b'), "3"));
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body,
              "{\"error\":\"too many password checks at once from this address; try again in a moment\"}\n");
    EXPECT_EQ(r.Header("retry-after"), "1");
  }
  // Nothing was stored under the key: the same request now reserves.
  Reply r = Withdraw(Withdrawal(rmKey('b'), "3"));
  // 201 and not 200: had the refused request been stored, this one would be answered as a resend.
  EXPECT_EQ(r.status, 201) << r.body;
}

// Exercises the lock that RealMoney holds from the key lookup to the reservation. Without it both
// requests could find no stored key and both try to reserve.
TEST_F(RealMoneyRoutesTest, OneRequestSentTwiceAtOnceReservesOnce) {
  Fund(10'000'000, "0x" + std::string(64, 'e'));
  const std::string body = Withdrawal(rmKey('7'), "5").dump();
  Reply a, b;
  std::thread one([&] { a = Call("POST", kWithdrawalPath, body); });
  std::thread two([&] { b = Call("POST", kWithdrawalPath, body); });
  one.join();
  two.join();
  // Either thread may win, so the statuses are sorted before comparing: the winner gets 201 and
  // the other 200 with the same id. The balance drops by 5 USDC once, from 10,000,000 to 5,000,000
  // units.
  std::vector<int> statuses = {a.status, b.status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 201})) << a.body << b.body;
  EXPECT_EQ(nlohmann::json::parse(a.body)["id"], nlohmann::json::parse(b.body)["id"]);
  store::testing::RawDB raw(dir + "/cardora.db");
  EXPECT_EQ(raw.Query("SELECT COUNT(*) FROM usdc_withdrawals"), "1\n");
  EXPECT_EQ(Available(), "5000000");
}

TEST_F(RealMoneyRoutesTest, DepositLinkAndSession) {
  Reply r = Call("GET", kDepositLinkPath);
  EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{405, std::string("{\"error\":\"use POST\"}\n")}));
  // The body of a link request is never read.
  r = Call("POST", kDepositLinkPath, "not json");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  const std::string url = nlohmann::json::parse(r.body)["url"];
  ASSERT_TRUE(url.starts_with("/deposit/#")) << url;
  // The token sits in the URL fragment, which browsers do not send to the server. The deposit page
  // therefore has to read it and post it to the session route.
  const std::string token = url.substr(std::string_view("/deposit/#").size());
  EXPECT_EQ(token.size(), 64u);
  // Although the body is ignored, the JSON content type is still required, and so is the session.
  EXPECT_EQ(Call("POST", kDepositLinkPath, "{}", "text/plain").status, 415);
  EXPECT_EQ(Call("POST", kDepositLinkPath, "{}", "application/json", false).status, 401);

  clock->Advance(std::chrono::minutes(10));
  // An unready scanner does not fail the session: the page still gets its 200, with
  // depositsEnabled false and the scanner's reason to show.
  depositsReady = false;
  r = Call("POST", kDepositSessionPath, nlohmann::json({{"token", token}}).dump(), "application/json", false);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  const auto s = nlohmann::ordered_json::parse(r.body);
  EXPECT_EQ(rmKeys(s), (std::vector<std::string>{"accountName", "reference", "expiresAtMs", "serverNowMs",
                                                 "treasuryAddress", "tokenAddress", "chainId", "decimals",
                                                 "depositsEnabled", "unavailableReason", "playLocation"}));
  EXPECT_EQ(s["accountName"], "ann");
  store::testing::RawDB raw(dir + "/cardora.db");
  // Checks that the reference handed to the page is the one stored for this account; a deposit is
  // credited by that reference.
  EXPECT_EQ(raw.Query(fmt::format("SELECT COUNT(*) FROM usdc_deposit_references WHERE account_id = '{}' AND reference = '{}'", id,
                                  s["reference"].get<std::string>())),
            "1\n");
  // The link was made at 1,800,000,000 and lives 3,600 seconds. The clock has since moved by 600,
  // so the two times in the reply are 3,000 seconds apart, both in milliseconds.
  EXPECT_EQ(s["expiresAtMs"], int64_t{1'800'003'600} * 1000);
  EXPECT_EQ(s["serverNowMs"], int64_t{1'800'000'600} * 1000);
  EXPECT_EQ(s["treasuryAddress"], kRmTreasury);
  EXPECT_EQ(s["tokenAddress"], "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359");
  EXPECT_EQ(s["depositsEnabled"], false);
  EXPECT_EQ(s["unavailableReason"], "scanner_syncing");
  // No location checker is set in this test, so the country is empty and nothing is prohibited.
  EXPECT_EQ(s["playLocation"], (nlohmann::ordered_json{{"country", ""}, {"countryName", ""}, {"prohibited", false}}));

  struct Case {
    std::string name, body, type;
    int status;
    std::string error;
  };
  const std::string expired = "This deposit link has expired. Open a new one from the cashier.";
  // A missing token is treated like an unknown one, 401 with the expiry message, while a body that
  // is not JSON or a token of the wrong type is 400. The content type is checked before either:
  // "{}" as text gets 415.
  const std::vector<Case> cases = {
      {"empty object", "{}", "application/json", 401, expired},
      {"unknown token", nlohmann::json({{"token", rmKey('0')}}).dump(), "application/json", 401, expired},
      {"not json", "token", "application/json", 400, "Invalid deposit link."},
      {"wrong type", nlohmann::json({{"token", 5}}).dump(), "application/json", 400, "Invalid deposit link."},
      {"text", "{}", "text/plain", 415, "send a JSON body"},
  };
  for (const Case& c : cases) {
    r = Call("POST", kDepositSessionPath, c.body, c.type, false);
    EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{c.status, nlohmann::json({{"error", c.error}}).dump() + "\n"}))
        << c.name;
  }
  // An hour after it was made, by the clock, the link is gone.
  clock->Advance(std::chrono::minutes(50));
  // 10 + 50 minutes land exactly on expiresAtMs, so the link is already refused at that instant
  // and not just after it.
  r = Call("POST", kDepositSessionPath, nlohmann::json({{"token", token}}).dump(), "application/json", false);
  EXPECT_EQ((std::pair{r.status, r.body}), (std::pair{401, nlohmann::json({{"error", expired}}).dump() + "\n"}));
}

TEST_F(RealMoneyRoutesTest, TheDepositSessionNamesAProhibitedCountryFromTheDatabase) {
  location::Config cfg;
  cfg.Enabled = true;
  cfg.Database = CARDORA_GEOIP_TESTDATA_DIR "/test-country.mmdb";
  cfg.BannedCountries = {"US"};
  // The test client connects from loopback, so that address must be a trusted proxy for its
  // X-Forwarded-For header to be used.
  cfg.TrustedProxies = {"127.0.0.1/32"};
  cfg.MaxAgeDays = 30;
  auto checker = location::Checker::Open(cfg);
  ASSERT_TRUE(checker) << checker.error();
  // The checker's clock is set to one day after the database was built, well inside MaxAgeDays.
  // With the real time the test file would grow too old and the result would depend on the day of
  // the run.
  const int64_t build = (*checker)->Build;
  (*checker)->Now = [build] { return base::Time::Unix(build) + std::chrono::hours(24); };
  auth->location = checker->get();
  auto token = db->CreateDepositLink(id, clock->Now());
  ASSERT_TRUE(token) << token.error();
  // The same token serves all three requests below: opening a session does not use the link up.
  const std::string body = nlohmann::json({{"token", *token}}).dump();
  struct Case {
    std::string forwardedFor;
    nlohmann::ordered_json location;
  };
  const std::vector<Case> cases = {
      {"198.51.100.7", {{"country", "US"}, {"countryName", "United States"}, {"prohibited", true}}},
      {"203.0.113.9", {{"country", "DE"}, {"countryName", "Germany"}, {"prohibited", false}}},
      {"", {{"country", ""}, {"countryName", ""}, {"prohibited", false}}},  // loopback
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
    if (!c.forwardedFor.empty()) headers.emplace_back("X-Forwarded-For", c.forwardedFor);
    Reply r = Client(server->Port()).Do("POST", std::string(kDepositSessionPath), headers, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(nlohmann::ordered_json::parse(r.body)["playLocation"], c.location) << c.forwardedFor;
  }
  // Authn holds a plain pointer to the checker, which this function owns, and the server runs
  // until TearDown. The pointer is cleared before the checker is closed and destroyed.
  auth->location = nullptr;
  (*checker)->Close();
}

}  // namespace
}  // namespace cardora::server
