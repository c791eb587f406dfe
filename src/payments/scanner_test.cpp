// The deposit scanner against the test chain (anvil on loopback) with a real
// SQLite file: crediting exactly once across restarts, reorganisations above
// and below finality, endpoints that disagree (through the fault proxy), the
// transfer proof on real multi-log transactions, the status and its clock,
// the polling loop, a property run over random deposits, reorganisations and
// restarts, and a scanner killed inside its commit.
#include "payments/scanner.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "chain/big_uint.h"
#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::payments {
namespace {

using store::testing::AccountID;
using store::testing::RawDB;
using store::testing::SqliteCli;
using store::testing::TempDir;
using testchain::Anvil;
using testchain::TestTreasury;

constexpr int kMembers = 3;
std::string Reference(int member) { return fmt::format("0x{:064x}", 0xabc000 + member); }
// A reference no account owns.
const std::string kStrangerReference = fmt::format("0x{:064x}", 0xdead);

Config ValidConfig() {
  return Config{"0x" + std::string(38, '0') + "7e", {"https://rpc-a.example/key", "https://rpc-b.example/"}, 1,
                std::chrono::seconds(5), 100};
}

TEST(ScannerConfigTest, RulesInOrder) {
  const std::string treasuryError = "deposit scanner requires a treasury address and deployment start block";
  const std::string twoError = "deposit scanner requires exactly two independent RPC endpoints";
  const std::string invalid = "invalid deposit RPC endpoint";
  const std::string https = "deposit RPC endpoints require HTTPS (except loopback)";
  const std::string same = "use different hosts/providers for deposit RPC verification";
  const std::string pacing = "deposit scanner interval must be 1s..1m and batch size 1..2000 blocks";
  using Change = std::function<void(Config&)>;
  auto urls = [](std::string a, std::string b) { return [=](Config& c) { c.RPCURLs = {a, b}; }; };
  struct Case {
    std::string name;
    Change change;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](Config&) {}, ""},
      {"upper-case treasury", [](Config& c) { c.Treasury = "0x" + std::string(38, '0') + "7E"; }, ""},
      {"zero treasury", [](Config& c) { c.Treasury = "0x" + std::string(40, '0'); }, treasuryError},
      {"short treasury", [](Config& c) { c.Treasury = "0x1234"; }, treasuryError},
      {"the token as treasury", [](Config& c) { c.Treasury = "0x3C499C542CEF5E3811E1192CE70D8CC03D5C3359"; },
       treasuryError},
      {"start block 0", [](Config& c) { c.StartBlock = 0; }, treasuryError},
      {"start block 2^63 - 2", [](Config& c) { c.StartBlock = (uint64_t{1} << 63) - 2; }, ""},
      {"start block 2^63 - 1", [](Config& c) { c.StartBlock = (uint64_t{1} << 63) - 1; }, treasuryError},
      {"the treasury rule first", [](Config& c) { c.StartBlock = 0; c.RPCURLs.clear(); }, treasuryError},
      {"one URL", [](Config& c) { c.RPCURLs.pop_back(); }, twoError},
      {"three URLs", [](Config& c) { c.RPCURLs.push_back("https://rpc-c.example/"); }, twoError},
      {"not a URL", urls("rpc-a.example", "https://rpc-b.example/"), invalid},
      {"no host", urls("https://", "https://rpc-b.example/"), invalid},
      {"a port alone", urls("https://:8545/", "https://rpc-b.example/"), invalid},
      {"user information", urls("https://user:secret@rpc-a.example/", "https://rpc-b.example/"), invalid},
      {"a user alone", urls("https://user@rpc-a.example/", "https://rpc-b.example/"), invalid},
      {"a fragment", urls("https://rpc-a.example/#x", "https://rpc-b.example/"), invalid},
      {"the second is checked too", urls("https://rpc-a.example/", "https://u@rpc-b.example/"), invalid},
      {"plain http", urls("http://rpc-a.example/", "https://rpc-b.example/"), https},
      {"another scheme", urls("ftp://rpc-a.example/", "https://rpc-b.example/"), https},
      {"http on 127.0.0.1", urls("http://127.0.0.1:8545/", "https://rpc-b.example/"), ""},
      {"http on another loopback address", urls("http://127.3.4.5:8545/", "https://rpc-b.example/"), ""},
      {"http on localhost", urls("http://LocalHost:8545/", "https://rpc-b.example/"), ""},
      {"http on ::1", urls("http://[::1]:8545/", "https://rpc-b.example/"), ""},
      {"http on a mapped loopback", urls("http://[::ffff:127.0.0.1]:8545/", "https://rpc-b.example/"), ""},
      {"http on a private address", urls("http://10.0.0.1:8545/", "https://rpc-b.example/"), https},
      {"http on localhost.example", urls("http://localhost.example/", "https://rpc-b.example/"), https},
      {"one host twice", urls("https://rpc.example/a", "https://rpc.example/b"), same},
      {"one host in two cases", urls("https://RPC.example/a", "https://rpc.example/b"), same},
      {"one host on two ports", urls("https://rpc.example:8443/", "https://rpc.example:9443/"), same},
      {"loopback on two ports", urls("http://127.0.0.1:8545", "http://127.0.0.1:8546"), ""},
      {"127.0.0.1 and localhost on one port", urls("http://127.0.0.1:8545", "http://localhost:8545"), ""},
      {"loopback on one port", urls("http://127.0.0.1:8545/a", "http://127.0.0.1:8545/b"), same},
      {"loopback with the default port written", urls("http://localhost/", "http://localhost:80/"), same},
      {"interval 1 s", [](Config& c) { c.PollInterval = std::chrono::seconds(1); }, ""},
      {"interval 999 ms", [](Config& c) { c.PollInterval = std::chrono::milliseconds(999); }, pacing},
      {"interval 1 min", [](Config& c) { c.PollInterval = std::chrono::minutes(1); }, ""},
      {"interval 1 min 1 ms", [](Config& c) { c.PollInterval = std::chrono::milliseconds(60'001); }, pacing},
      {"batch 1", [](Config& c) { c.BatchBlocks = 1; }, ""},
      {"batch 0", [](Config& c) { c.BatchBlocks = 0; }, pacing},
      {"batch 2000", [](Config& c) { c.BatchBlocks = 2000; }, ""},
      {"batch 2001", [](Config& c) { c.BatchBlocks = 2001; }, pacing},
  };
  for (const auto& c : cases) {
    Config cfg = ValidConfig();
    c.change(cfg);
    auto got = cfg.Validate();
    if (c.want.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

TEST(ScannerStatusTest, JSONForm) {
  Status s;
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"ready":false,"reason":"scanner_syncing","nextBlock":0,"finalizedBlock":0,)"
            R"("checkedAt":"0001-01-01T00:00:00Z","uncreditedReceipts":0})");
  s = Status{true, "ready", 18446744073709551615u, 41, base::Time::Unix(1'800'000'000, 250'000'000), 3, ""};
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"ready":true,"reason":"ready","nextBlock":18446744073709551615,"finalizedBlock":41,)"
            R"("checkedAt":"2027-01-15T08:00:00.25Z","uncreditedReceipts":3})");
  s.Error = "treasury deployment is not finalized";
  EXPECT_EQ(s.ToJSON()["error"], "treasury deployment is not finalized");
}

TEST(ScannerStatusTest, NewNeedsAFileAndStartsSyncing) {
  base::ManualClock clock;
  auto memory = store::Store::Open("", clock);
  ASSERT_TRUE(memory.has_value()) << memory.error();
  Config cfg = ValidConfig();
  auto refused = Scanner::New(cfg, **memory, clock);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "deposit scanner requires a persistent database");
  cfg.BatchBlocks = 0;
  EXPECT_EQ(Scanner::New(cfg, **memory, clock).error().message(),
            "deposit scanner interval must be 1s..1m and batch size 1..2000 blocks");

  TempDir dir;
  auto file = store::Store::Open(dir.File("club.db"), clock);
  ASSERT_TRUE(file.has_value()) << file.error();
  cfg = ValidConfig();
  cfg.Treasury = "0x" + std::string(38, '0') + "7E";
  auto scanner = Scanner::New(cfg, **file, clock);
  ASSERT_TRUE(scanner.has_value()) << scanner.error();
  EXPECT_EQ((*scanner)->Treasury(), "0x" + std::string(38, '0') + "7e");
  // Never stamped, but syncing stays syncing however long it waits.
  clock.Advance(std::chrono::hours(1));
  EXPECT_EQ((*scanner)->Status(), Status{});
}

// One anvil per test with the test USDC and a treasury, and a store file
// with kMembers members who own references 0..kMembers-1.
class ScannerChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Anvil::Start(chainClock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    auto installed = testchain::InstallUSDC(*chain_);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    auto treasury = TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
    ASSERT_TRUE(treasury.has_value()) << treasury.error();
    treasury_.emplace(*treasury);
    deployBlock_ = chain_->LatestNumber().value();
    path_ = dir_.File("club.db");
    auto opened = store::Store::Open(path_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    raw_ = std::make_unique<RawDB>(path_);
    store::testing::AddAccounts(*raw_, kMembers);
    for (int i = 0; i < kMembers; ++i) {
      raw_->Exec(fmt::format("INSERT INTO usdc_deposit_references VALUES ('{}', '{}')", AccountID(i), Reference(i)));
    }
  }

  std::vector<std::string> URLs() const {
    return {fmt::format("http://127.0.0.1:{}", chain_->Port()), fmt::format("http://localhost:{}", chain_->Port())};
  }

  Config ScanConfig(uint64_t batch = 100) const {
    return Config{treasury_->Address(), URLs(), deployBlock_, std::chrono::seconds(5), batch};
  }

  std::unique_ptr<Scanner> NewScanner(Config cfg) {
    auto scanner = Scanner::New(std::move(cfg), *store_, clock_);
    if (!scanner) ADD_FAILURE() << scanner.error();
    return scanner ? std::move(*scanner) : nullptr;
  }
  std::unique_ptr<Scanner> NewScanner(uint64_t batch = 100) { return NewScanner(ScanConfig(batch)); }

  uint64_t Mine(int blocks = 1) {
    uint64_t n = 0;
    for (int i = 0; i < blocks; ++i) {
      chainClock_.Advance(std::chrono::seconds(2));
      auto mined = chain_->Mine();
      EXPECT_TRUE(mined.has_value()) << mined.error();
      n = mined.value_or(0);
    }
    return n;
  }
  // Mines until every block mined so far is finalized (two above it).
  void Finalize() { Mine(2); }

  // A deposit by payer (an unlocked account) naming reference; its hash.
  std::string Deposit(const std::string& reference, uint64_t amount, int payer = 2) {
    auto receipt = treasury_->Deposit(chain_->Accounts()[payer], reference, amount);
    EXPECT_TRUE(receipt.has_value()) << receipt.error();
    return receipt ? (*receipt)["transactionHash"].get<std::string>() : "";
  }

  // One pass with the scanner's clock at the chain's.
  base::Result<bool> Scan(Scanner& scanner) {
    clock_.Set(chainClock_.Now());
    return scanner.Scan(ctx_);
  }
  void ScanToHead(Scanner& scanner) {
    for (int i = 0; i < 1000; ++i) {
      auto more = Scan(scanner);
      ASSERT_TRUE(more.has_value()) << more.error();
      if (!*more) return;
    }
    FAIL() << "the scanner never caught up";
  }

  uint64_t FinalizedNumber() { return chain_->Client().Block(ctx_, "finalized").value().Number; }
  std::string BlockHash(uint64_t n) {
    return chain_->Client().Block(ctx_, QuantityText(n)).value().Header.Hash;
  }

  int64_t Credited(int member) {
    return raw_->Int(fmt::format(
        "SELECT coalesce(sum(available_delta), 0) FROM usdc_ledger WHERE account_id = '{}' AND kind = 'deposit'",
        AccountID(member)));
  }
  std::string Cursor() { return raw_->Query("SELECT start_block, next_block, previous_hash FROM usdc_deposit_scans"); }
  std::string CursorOf(uint64_t next) { return fmt::format("{}|{}|{}\n", deployBlock_, next, BlockHash(next - 1)); }
  // Every row a commit writes.
  std::string Snapshot() {
    return raw_->Query(
        "SELECT * FROM usdc_deposit_scans;"
        "SELECT transaction_hash, log_index, block_number, block_hash, reference, payer, amount_units, account_id, "
        "status FROM usdc_deposits ORDER BY block_number, log_index;"
        "SELECT account_id, available_delta, kind, ref FROM usdc_ledger ORDER BY id;");
  }

  // The scanner's invariants against the chain itself: every deposit log of
  // the treasury below the cursor is recorded once, as it is on the chain,
  // credited to its reference's owner with exactly one posting or recorded
  // "unmatched"; nothing at or above the cursor is recorded; the cursor is at
  // most one past the finalized head and its hash is the chain's.
  void CheckInvariants(const std::string& treasury, uint64_t start) {
    SCOPED_TRACE("invariants of " + treasury);
    const std::string cursor = raw_->Query(fmt::format(
        "SELECT next_block || ' ' || previous_hash FROM usdc_deposit_scans WHERE treasury = '{}'", treasury));
    uint64_t next = start;
    if (!cursor.empty()) {
      next = std::stoull(cursor);
      EXPECT_LE(next, FinalizedNumber() + 1);
      EXPECT_EQ(cursor, fmt::format("{} {}\n", next, BlockHash(next - 1)));
    }
    std::string want;
    if (next > start) {
      nlohmann::ordered_json filter = {{"address", treasury},
                                       {"fromBlock", QuantityText(start)},
                                       {"toBlock", QuantityText(next - 1)},
                                       {"topics", {kDepositedTopic}}};
      auto logs = chain_->RPC("eth_getLogs", nlohmann::ordered_json::array({filter}));
      ASSERT_TRUE(logs.has_value()) << logs.error();
      for (const auto& log : *logs) {
        const std::string reference = log["topics"][1];
        std::string owner;
        for (int i = 0; i < kMembers; ++i) {
          if (Reference(i) == reference) owner = AccountID(i);
        }
        want += fmt::format("{}|{}|{}|{}|{}|{}\n", log["transactionHash"].get<std::string>(),
                            Quantity(log["logIndex"].get<std::string>()).value(), reference,
                            chain::BigUint::FromHex(log["data"].get<std::string>())->ToDecimal(), owner,
                            owner.empty() ? "unmatched" : "credited");
      }
    }
    EXPECT_EQ(raw_->Query(fmt::format("SELECT transaction_hash, log_index, reference, amount_units, "
                                      "coalesce(account_id, ''), status FROM usdc_deposits WHERE treasury = '{}' "
                                      "ORDER BY block_number, log_index",
                                      treasury)),
              want);
    // One posting per credited row, naming its row, of its amount, and no
    // other posting of the treasury's deposits.
    EXPECT_EQ(raw_->Query(fmt::format(
                  "SELECT transaction_hash, log_index FROM (SELECT d.transaction_hash, d.log_index, "
                  "CAST(d.amount_units AS INTEGER) amount, (SELECT count(*) FROM usdc_ledger l WHERE l.kind = "
                  "'deposit' AND l.ref = '137:' || d.treasury || ':' || d.transaction_hash || ':' || d.log_index) n, "
                  "(SELECT coalesce(sum(l.available_delta), 0) FROM usdc_ledger l WHERE l.kind = 'deposit' AND "
                  "l.account_id = d.account_id AND l.ref = '137:' || d.treasury || ':' || d.transaction_hash || ':' "
                  "|| d.log_index) posted FROM usdc_deposits d WHERE d.treasury = '{}' AND d.status = 'credited') "
                  "WHERE n <> 1 OR posted <> amount",
                  treasury)),
              "");
    EXPECT_EQ(raw_->Int(fmt::format("SELECT count(*) FROM usdc_ledger WHERE kind = 'deposit' AND ref LIKE '137:{}:%'",
                                    treasury)),
              raw_->Int(fmt::format(
                  "SELECT count(*) FROM usdc_deposits WHERE treasury = '{}' AND status = 'credited'", treasury)));
  }

  base::ManualClock chainClock_{base::Time::Unix(1'800'000'000)};
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  std::optional<TestTreasury> treasury_;
  uint64_t deployBlock_ = 0;
  TempDir dir_;
  std::string path_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<RawDB> raw_;
  store::Context ctx_;
};


TEST_F(ScannerChainTest, CreditsFinalizedDepositsExactlyOnce) {
  auto scanner = NewScanner();
  const std::string paid = Deposit(Reference(0), 12'500'000);
  const uint64_t depositBlock = chain_->LatestNumber().value();
  // The deposit is above the finalized head: nothing is credited yet, but
  // the first window of the new treasury commits.
  ScanToHead(*scanner);
  EXPECT_LT(FinalizedNumber(), depositBlock);
  EXPECT_EQ(Credited(0), 0);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM usdc_deposits"), 0);
  EXPECT_EQ(Cursor(), CursorOf(FinalizedNumber() + 1));
  EXPECT_EQ(scanner->Status().Reason, "ready");

  Deposit(kStrangerReference, 700);
  Finalize();
  ScanToHead(*scanner);
  EXPECT_EQ(Credited(0), 12'500'000);
  Status status = scanner->Status();
  EXPECT_TRUE(status.Ready);
  EXPECT_EQ(status.Reason, "ready");
  EXPECT_EQ(status.FinalizedBlock, FinalizedNumber());
  EXPECT_EQ(status.NextBlock, FinalizedNumber() + 1);
  EXPECT_EQ(status.Uncredited, 1);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.CheckedAt, clock_.Now());
  // The stored rows, read back with the sqlite3 program.
  const std::string payer = chain_->Accounts()[2];
  EXPECT_EQ(SqliteCli(path_, "SELECT reference, payer, amount_units, coalesce(account_id, '-'), status "
                             "FROM usdc_deposits ORDER BY block_number")
                .out,
            fmt::format("{}|{}|12500000|{}|credited\n{}|{}|700|-|unmatched\n", Reference(0), payer, AccountID(0),
                        kStrangerReference, payer));
  EXPECT_EQ(SqliteCli(path_, "SELECT next_block, previous_hash FROM usdc_deposit_scans").out,
            fmt::format("{}|{}\n", FinalizedNumber() + 1, BlockHash(FinalizedNumber())));
  EXPECT_EQ(raw_->Query("SELECT ref FROM usdc_ledger WHERE kind = 'deposit'"),
            fmt::format("137:{}:{}:1\n", treasury_->Address(), paid));
  CheckInvariants(treasury_->Address(), deployBlock_);

  // A restart on the same file credits nothing more.
  const std::string before = Snapshot();
  scanner.reset();
  auto restarted = NewScanner();
  ScanToHead(*restarted);
  EXPECT_EQ(restarted->Status().Uncredited, 1);
  EXPECT_EQ(Snapshot(), before);
  CheckInvariants(treasury_->Address(), deployBlock_);
}

TEST_F(ScannerChainTest, EmptyWindowCommitsItsEnd) {
  Mine(6);
  auto scanner = NewScanner(2);
  auto more = Scan(*scanner);
  ASSERT_TRUE(more.has_value()) << more.error();
  EXPECT_TRUE(*more);
  EXPECT_EQ(Cursor(), CursorOf(deployBlock_ + 2));
  Status status = scanner->Status();
  EXPECT_FALSE(status.Ready);
  EXPECT_EQ(status.Reason, "scanner_syncing");
  EXPECT_EQ(status.NextBlock, deployBlock_ + 2);
  ScanToHead(*scanner);
  EXPECT_EQ(Cursor(), CursorOf(FinalizedNumber() + 1));
  EXPECT_EQ(scanner->Status().Reason, "ready");
}

TEST_F(ScannerChainTest, DepositDroppedAboveFinalityIsNeverCredited) {
  auto scanner = NewScanner();
  Deposit(Reference(1), 5'000'000);
  const uint64_t depositBlock = chain_->LatestNumber().value();
  ScanToHead(*scanner);
  ASSERT_LT(FinalizedNumber(), depositBlock);
  // The two newest blocks, the deposit's among them, are replaced.
  auto reorg = chain_->RPC("anvil_reorg", nlohmann::ordered_json::array({2, nlohmann::ordered_json::array()}));
  ASSERT_TRUE(reorg.has_value()) << reorg.error();
  Mine(4);
  ScanToHead(*scanner);
  EXPECT_GT(FinalizedNumber(), depositBlock);
  EXPECT_EQ(Credited(1), 0);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM usdc_deposits"), 0);
  EXPECT_EQ(scanner->Status().Reason, "ready");
  CheckInvariants(treasury_->Address(), deployBlock_);
}

TEST_F(ScannerChainTest, ChangedCheckpointStopsEveryPass) {
  auto snapshot = chain_->RPC("evm_snapshot", nlohmann::ordered_json::array());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  Deposit(Reference(0), 1'000'000);
  Finalize();
  auto scanner = NewScanner();
  ScanToHead(*scanner);
  ASSERT_EQ(Credited(0), 1'000'000);
  const std::string before = Snapshot();

  // The chain is reverted below the saved cursor and mined anew, higher.
  auto reverted = chain_->RPC("evm_revert", nlohmann::ordered_json::array({*snapshot}));
  ASSERT_TRUE(reverted.has_value()) << reverted.error();
  chainClock_.Advance(std::chrono::seconds(60));
  Mine(10);
  for (int pass = 0; pass < 3; ++pass) {
    auto more = Scan(*scanner);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().message(), "saved finalized checkpoint changed; operator investigation required");
    const Status status = scanner->Status();
    EXPECT_EQ(status.Reason, "scanner_unavailable");
    EXPECT_FALSE(status.Ready);
    EXPECT_EQ(status.Error, "saved finalized checkpoint changed; operator investigation required");
    EXPECT_EQ(Snapshot(), before);
  }
  // A restart changes nothing either.
  auto restarted = NewScanner();
  EXPECT_EQ(Scan(*restarted).error().message(), "saved finalized checkpoint changed; operator investigation required");
  // Another start block than the stored one is the store's refusal.
  Config moved = ScanConfig();
  moved.StartBlock = deployBlock_ + 1;
  auto other = NewScanner(moved);
  EXPECT_EQ(Scan(*other).error().message(), "deposit scan checkpoint changed or configured start block differs");
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ScannerChainTest, FinalityBehindTheCursor) {
  auto snapshot = chain_->RPC("evm_snapshot", nlohmann::ordered_json::array());
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  Mine(8);
  auto scanner = NewScanner();
  ScanToHead(*scanner);
  const std::string before = Snapshot();
  ASSERT_TRUE(chain_->RPC("evm_revert", nlohmann::ordered_json::array({*snapshot})).has_value());
  Mine(2);
  auto more = Scan(*scanner);
  ASSERT_FALSE(more.has_value());
  EXPECT_EQ(more.error().message(), "RPC finality is behind the saved checkpoint");
  EXPECT_EQ(Snapshot(), before);
}

// Each fault is injected into the first endpoint's replies only; the second
// endpoint reaches the chain directly.
TEST_F(ScannerChainTest, DisagreeingEndpointsCreditNothing) {
  testchain::FaultProxy proxy(chain_->Port());
  Config cfg = ScanConfig();
  cfg.RPCURLs = {proxy.URL(""), fmt::format("http://localhost:{}", chain_->Port())};
  auto scanner = NewScanner(cfg);
  Deposit(Reference(0), 3'000'000);
  Finalize();
  const std::string empty = Snapshot();

  using Change = std::function<void(nlohmann::json& result)>;
  auto edit = [](std::string method, Change change) {
    return [method, change](testchain::ProxiedCall& call) {
      if (call.method != method) return;
      auto body = nlohmann::json::parse(call.body, nullptr, false);
      if (body.is_discarded() || !body.contains("result") || body["result"].is_null()) return;
      change(body["result"]);
      call.body = body.dump();
    };
  };
  auto flipLast = [](nlohmann::json& text) {
    std::string s = text.get<std::string>();
    s.back() = s.back() == '0' ? '1' : '0';
    text = s;
  };
  struct Case {
    std::string name;
    std::function<void(testchain::ProxiedCall&)> fault;
    std::string want;
  } cases[] = {
      {"one digit of a log's amount", edit("eth_getLogs", [&](nlohmann::json& logs) { flipLast(logs[0]["data"]); }),
       "RPCs disagree on treasury deposit logs"},
      {"a missing log", edit("eth_getLogs", [](nlohmann::json& logs) { logs.erase(0); }),
       "RPCs disagree on treasury deposit logs"},
      {"a block hash", edit("eth_getBlockByNumber", [&](nlohmann::json& block) { flipLast(block["hash"]); }),
       "RPCs disagree on a canonical block"},
      {"a receipt log",
       edit("eth_getTransactionReceipt", [&](nlohmann::json& receipt) { flipLast(receipt["logs"][0]["data"]); }),
       "RPCs disagree on deposit receipt"},
      {"the pause word",
       edit("eth_call",
            [](nlohmann::json& word) {
              if (word == "0x" + std::string(64, '0')) word = "0x" + std::string(63, '0') + "1";
            }),
       "RPCs disagree on treasury code or pause state"},
      {"another chain", edit("eth_chainId", [](nlohmann::json& id) { id = "0x13882"; }),
       "RPC is not Polygon PoS chain 137"},
  };
  for (const auto& c : cases) {
    proxy.Rewrite(c.fault);
    auto more = Scan(*scanner);
    ASSERT_FALSE(more.has_value()) << c.name;
    EXPECT_EQ(more.error().message(), c.want) << c.name;
    EXPECT_EQ(scanner->Status().Reason, "scanner_unavailable") << c.name;
    EXPECT_EQ(Snapshot(), empty) << c.name;
  }
  proxy.Forward();
  ScanToHead(*scanner);
  EXPECT_EQ(Credited(0), 3'000'000);
  EXPECT_GT(proxy.Hits("/"), 0);
}

// Answers the scanner must refuse even when both endpoints give them: each
// fault is put on the first endpoint alone or on both (two proxies).
TEST_F(ScannerChainTest, RefusedChainAnswers) {
  testchain::FaultProxy first(chain_->Port());
  testchain::FaultProxy second(chain_->Port());
  Config cfg = ScanConfig();
  cfg.RPCURLs = {first.URL(""), second.URL("")};
  auto scanner = NewScanner(cfg);
  Deposit(Reference(0), 3'000'000);
  Finalize();
  const std::string empty = Snapshot();

  using Change = std::function<void(nlohmann::json& result)>;
  auto edit = [](std::string method, Change change) {
    return [method, change](testchain::ProxiedCall& call) {
      if (call.method != method) return;
      auto body = nlohmann::json::parse(call.body, nullptr, false);
      if (body.is_discarded() || !body.contains("result") || body["result"].is_null()) return;
      change(body["result"]);
      call.body = body.dump();
    };
  };
  struct Case {
    std::string name;
    bool both;
    std::function<void(testchain::ProxiedCall&)> fault;
    std::string want;
  } cases[] = {
      {"a duplicated log", false, edit("eth_getLogs", [](nlohmann::json& logs) { logs.push_back(logs[0]); }),
       "duplicate RPC event log"},
      {"a log outside the window", false,
       edit("eth_getLogs", [](nlohmann::json& logs) { logs[0]["blockNumber"] = "0xffffff"; }),
       "RPC log is outside requested range"},
      {"a removed log", false, edit("eth_getLogs", [](nlohmann::json& logs) { logs[0]["removed"] = true; }),
       "invalid or removed event log"},
      {"another event", false,
       edit("eth_getLogs", [](nlohmann::json& logs) { logs[0]["topics"][0] = std::string(kTransferTopic); }),
       "unexpected treasury event"},
      {"10,001 logs", false,
       edit("eth_getLogs", [](nlohmann::json& logs) { logs = nlohmann::json::array_t(10'001, logs[0]); }),
       "deposit range contains too many events; reduce scan_batch_blocks"},
      {"a failed transaction", false,
       edit("eth_getTransactionReceipt", [](nlohmann::json& receipt) { receipt["status"] = "0x0"; }),
       "missing, failed or invalid deposit receipt"},
      {"the log in another block", true,
       edit("eth_getLogs", [](nlohmann::json& logs) { logs[0]["blockHash"] = fmt::format("0x{:064x}", 0xb10c); }),
       "deposit log is not in a canonical finalized block"},
      {"the receipt in another block", true,
       edit("eth_getTransactionReceipt",
            [](nlohmann::json& receipt) {
              receipt["blockNumber"] = "0x1";
              for (auto& log : receipt["logs"]) log["blockNumber"] = "0x1";
            }),
       "receipt does not match finalized deposit block"},
      {"a deposit without its transfer", true,
       edit("eth_getTransactionReceipt", [](nlohmann::json& receipt) { receipt["logs"].erase(0); }),
       "treasury event has no matching successful USDC transfer"},
  };
  for (const auto& c : cases) {
    first.Rewrite(c.fault);
    if (c.both) second.Rewrite(c.fault);
    auto more = Scan(*scanner);
    // The 10,001 logs are megabytes that the proxy rewrites and the client
    // reads within the client's whole-request time-out, which a loaded
    // machine can pass: that pass fails as a time-out, books nothing, and is
    // tried again (a reply the client refuses by its size fails every try).
    for (int retry = 0; retry < 3 && !more && more.error().message() != c.want &&
                        more.error().message() == "eth_getLogs: invalid or oversized RPC response";
         ++retry) {
      EXPECT_EQ(Snapshot(), empty) << c.name;
      more = Scan(*scanner);
    }
    ASSERT_FALSE(more.has_value()) << c.name;
    EXPECT_EQ(more.error().message(), c.want) << c.name;
    EXPECT_EQ(Snapshot(), empty) << c.name;
    first.Forward();
    second.Forward();
  }

  // The window's last block (here the finalized head) is read at the head,
  // then as the agreed head, then once more before the commit: the third
  // answer of both endpoints names another hash.
  const std::string head = QuantityText(FinalizedNumber());
  auto rehash = [&head] {
    auto seen = std::make_shared<int>(0);
    return [seen, head](testchain::ProxiedCall& call) {
      if (call.method != "eth_getBlockByNumber") return;
      auto body = nlohmann::json::parse(call.body, nullptr, false);
      if (body.is_discarded() || !body["result"].is_object() || body["result"]["number"] != head) return;
      if (++*seen < 3) return;
      body["result"]["hash"] = fmt::format("0x{:064x}", 0xb10c);
      call.body = body.dump();
    };
  };
  first.Rewrite(rehash());
  second.Rewrite(rehash());
  auto changed = Scan(*scanner);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().message(), "finalized range changed while scanning");
  EXPECT_EQ(Snapshot(), empty);
  first.Forward();
  second.Forward();

  ScanToHead(*scanner);
  EXPECT_EQ(Credited(0), 3'000'000);
}

// Transactions with several treasury logs, made by a contract.
TEST_F(ScannerChainTest, TransferProofsOnChain) {
  auto contracts = testchain::TestContracts();
  ASSERT_TRUE(contracts.has_value()) << contracts.error();
  auto depositor = chain_->Deploy((*contracts)["TestDepositor"]["bytecode"].get<std::string>());
  ASSERT_TRUE(depositor.has_value()) << depositor.error();
  auto address = [](const std::string& a) { return AddressArgument(a).value(); };
  const std::string third = chain_->Accounts()[3];
  struct Case {
    std::string name;
    std::function<std::string(const std::string& treasury)> call;
    std::string want;  // empty: credited
    int64_t credited;
  } cases[] = {
      {"two deposits with a transfer each",
       [&](const std::string& treasury) {
         const std::vector<std::vector<uint8_t>> args = {address(std::string(kUSDCToken)), address(treasury),
                                                         testchain::Bytes32(Reference(0)), testchain::Uint256(4),
                                                         testchain::Uint256(6)};
         return DataCall("depositTwice(address,address,bytes32,uint256,uint256)", args);
       },
       "", 10},
      {"two deposits after one transfer",
       [&](const std::string& treasury) {
         const std::vector<std::vector<uint8_t>> args = {
             address(std::string(kUSDCToken)), address(treasury), testchain::Bytes32(Reference(0)),
             address(*depositor),             testchain::Uint256(5), testchain::Uint256(2)};
         return DataCall("transferThenEvents(address,address,bytes32,address,uint256,uint256)", args);
       },
       "treasury event has no matching successful USDC transfer", 0},
      {"a transfer from a third address",
       [&](const std::string& treasury) {
         const std::vector<std::vector<uint8_t>> args = {address(std::string(kUSDCToken)), address(treasury),
                                                         testchain::Bytes32(Reference(0)), address(third),
                                                         testchain::Uint256(5), testchain::Uint256(1)};
         return DataCall("transferThenEvents(address,address,bytes32,address,uint256,uint256)", args);
       },
       "treasury event has no matching successful USDC transfer", 0},
      {"one transfer, one event", [&](const std::string& treasury) {
         const std::vector<std::vector<uint8_t>> args = {
             address(std::string(kUSDCToken)), address(treasury), testchain::Bytes32(Reference(0)),
             address(*depositor),             testchain::Uint256(5), testchain::Uint256(1)};
         return DataCall("transferThenEvents(address,address,bytes32,address,uint256,uint256)", args);
       },
       "", 5},
  };
  for (const auto& c : cases) {
    raw_->Exec("DELETE FROM usdc_ledger");
    auto treasury = TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
    ASSERT_TRUE(treasury.has_value()) << treasury.error();
    const uint64_t start = chain_->LatestNumber().value();
    auto receipt = chain_->Transact(chain_->Accounts()[0], *depositor, c.call(treasury->Address()));
    ASSERT_TRUE(receipt.has_value()) << c.name << ": " << receipt.error();
    Finalize();
    Config cfg = ScanConfig();
    cfg.Treasury = treasury->Address();
    cfg.StartBlock = start;
    auto scanner = NewScanner(cfg);
    auto more = Scan(*scanner);
    if (c.want.empty()) {
      ASSERT_TRUE(more.has_value()) << c.name << ": " << more.error();
      CheckInvariants(treasury->Address(), start);
    } else {
      ASSERT_FALSE(more.has_value()) << c.name;
      EXPECT_EQ(more.error().message(), c.want) << c.name;
      EXPECT_EQ(raw_->Int(fmt::format("SELECT count(*) FROM usdc_deposit_scans WHERE treasury = '{}'",
                                      treasury->Address())),
                0)
          << c.name;
    }
    EXPECT_EQ(Credited(0), c.credited) << c.name;
  }
}

TEST_F(ScannerChainTest, StartBlockAboveTheHead) {
  Mine(3);
  Config cfg = ScanConfig();
  cfg.StartBlock = chain_->LatestNumber().value() + 50;
  auto scanner = NewScanner(cfg);
  for (int pass = 0; pass < 2; ++pass) {
    auto more = Scan(*scanner);
    ASSERT_FALSE(more.has_value());
    EXPECT_EQ(more.error().message(), "treasury deployment is not finalized");
    const Status status = scanner->Status();
    EXPECT_EQ(status.Reason, "scanner_unavailable");
    EXPECT_EQ(status.FinalizedBlock, FinalizedNumber());
    EXPECT_EQ(status.NextBlock, 0u);
    EXPECT_EQ(status.Error, "treasury deployment is not finalized");
    Mine();
  }
  EXPECT_EQ(Cursor(), "");
}

TEST_F(ScannerChainTest, FinalizedHeaderAgeOnTheClock) {
  Mine(4);
  auto scanner = NewScanner();
  ScanToHead(*scanner);
  const uint64_t stamp = Quantity(chain_->Client().Block(ctx_, "finalized").value().Header.Timestamp).value();
  const base::Time head = base::Time::Unix(static_cast<int64_t>(stamp));
  struct Case {
    base::Duration after;  // the scanner's clock minus the head's time
    std::string reason;
    std::string error;
    bool passFails;  // the pass itself ends in the error
  } cases[] = {
      {std::chrono::seconds(120), "ready", "", false},
      // Too old to call deposits current: the status says how old.
      {std::chrono::seconds(121), "scanner_unavailable", "finalized head is 121 s old (limit 120 s)", false},
      {std::chrono::milliseconds(120'500), "scanner_unavailable", "finalized head is 121 s old (limit 120 s)", false},
      {std::chrono::seconds(143), "scanner_unavailable", "finalized head is 143 s old (limit 120 s)", false},
      {std::chrono::seconds(-30), "ready", "", false},
      {std::chrono::seconds(-31), "scanner_unavailable", "finalized header timestamp is in the future", true},
  };
  for (const auto& c : cases) {
    clock_.Set(head + c.after);
    auto more = scanner->Scan(ctx_);
    EXPECT_EQ(more.has_value(), !c.passFails);
    const Status status = scanner->Status();
    EXPECT_EQ(status.Reason, c.reason) << c.after.count();
    EXPECT_EQ(status.Ready, c.reason == "ready");
    EXPECT_EQ(status.Error, c.error);
    EXPECT_EQ(status.CheckedAt, head + c.after);
  }
  // The paused treasury reads "treasury_paused" once caught up.
  ASSERT_TRUE(treasury_->SetPaused(1).has_value());
  Finalize();
  ScanToHead(*scanner);
  EXPECT_EQ(scanner->Status().Reason, "treasury_paused");
  EXPECT_FALSE(scanner->Status().Ready);
}

// A log line is written when the reason or the error changes, not when the
// same old head or late pass merely grows older.
TEST(ScannerStatusTest, ErrorKindLeavesOutOnlyTheAgeingFigures) {
  EXPECT_EQ(StatusErrorKind(StaleHeadError(std::chrono::seconds(121))),
            StatusErrorKind(StaleHeadError(std::chrono::seconds(3600))));
  EXPECT_EQ(StatusErrorKind(LateScanError(std::chrono::seconds(26), std::chrono::seconds(25))),
            StatusErrorKind(LateScanError(std::chrono::seconds(90), std::chrono::seconds(25))));
  EXPECT_NE(StatusErrorKind(StaleHeadError(std::chrono::seconds(121))),
            StatusErrorKind(LateScanError(std::chrono::seconds(121), std::chrono::seconds(25))));
  for (std::string_view other : {"", "RPC finality is behind the saved checkpoint", "finalized head is gone",
                                 "rpc: HTTP 503", "rpc: HTTP 429"}) {
    EXPECT_EQ(StatusErrorKind(other), other);
  }
}

TEST_F(ScannerChainTest, StatusAgesOnTheClock) {
  Mine(4);
  auto scanner = NewScanner();
  ScanToHead(*scanner);
  const base::Time stamped = clock_.Now();
  // Interval 5 s: stale after 2 x 5 + 15 = 25 s.
  clock_.Set(stamped + std::chrono::seconds(25));
  EXPECT_EQ(scanner->Status().Reason, "ready");
  clock_.Set(stamped + std::chrono::seconds(26));
  Status aged = scanner->Status();
  EXPECT_EQ(aged.Reason, "scanner_unavailable");
  EXPECT_FALSE(aged.Ready);
  EXPECT_EQ(aged.CheckedAt, stamped);
  EXPECT_EQ(aged.Error, "no scan has finished for 26 s (limit 25 s)");
  clock_.Set(stamped + std::chrono::minutes(2));
  EXPECT_EQ(scanner->Status().Error, "no scan has finished for 120 s (limit 25 s)");

  // A syncing scanner stays syncing however old its status.
  Mine(6);
  auto behind = NewScanner(1);
  clock_.Set(chainClock_.Now());
  ASSERT_TRUE(behind->Scan(ctx_).has_value());
  clock_.Advance(std::chrono::hours(2));
  EXPECT_EQ(behind->Status().Reason, "scanner_syncing");
  EXPECT_FALSE(behind->Status().Ready);
}

TEST_F(ScannerChainTest, RunCatchesUpAndStopsAtOnce) {
  Deposit(Reference(2), 9'000);
  Mine(8);
  Config cfg = ScanConfig(1);
  cfg.PollInterval = std::chrono::minutes(1);
  auto scanner = NewScanner(cfg);
  clock_.Set(chainClock_.Now());

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> reported;
  std::jthread worker([&](std::stop_token stop) {
    scanner->Run(stop, [&](const Status& status) {
      std::lock_guard lock(mu);
      reported.push_back(fmt::format("{}:{}", status.Reason, status.Uncredited));
      changed.notify_all();
    });
  });
  {
    // Ten blocks at one per pass: behind the head the loop waits 250 ms, not
    // the minute.
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return reported.size() >= 2; }));
    EXPECT_EQ(reported, (std::vector<std::string>{"scanner_syncing:0", "ready:0"}));
  }
  EXPECT_EQ(Credited(2), 9'000);
  // Caught up, it waits the minute; a stop ends the wait at once.
  const auto asked = std::chrono::steady_clock::now();
  worker.request_stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
}

// Random deposits (to members and to a reference nobody owns), blocks,
// reorganisations above finality and restarted scanners of random batch
// sizes: after every pass each finalized deposit below the cursor is
// recorded and credited once, nothing above it, and the cursor never passes
// the finalized head.
TEST_F(ScannerChainTest, PropertyEachFinalizedDepositCreditedOnce) {
  Finalize();
  std::mt19937_64 rng(20261215);
  int passes = 0;
  int reorgs = 0;
  for (int step = 0; step < 60; ++step) {
    switch (rng() % 6) {
      case 0:
      case 1: {
        const int member = static_cast<int>(rng() % (kMembers + 1));
        Deposit(member == kMembers ? kStrangerReference : Reference(member), 1 + rng() % 1'000'000'000,
                2 + static_cast<int>(rng() % 2));
        break;
      }
      case 2:
        Mine(1 + static_cast<int>(rng() % 3));
        break;
      case 3: {
        const int depth = 1 + static_cast<int>(rng() % 2);
        auto reorg = chain_->RPC("anvil_reorg", nlohmann::ordered_json::array({depth, nlohmann::ordered_json::array()}));
        ASSERT_TRUE(reorg.has_value()) << reorg.error();
        ++reorgs;
        break;
      }
      default: {
        auto scanner = NewScanner(1 + rng() % 7);
        auto more = Scan(*scanner);
        ASSERT_TRUE(more.has_value()) << more.error();
        ++passes;
        CheckInvariants(treasury_->Address(), deployBlock_);
        break;
      }
    }
  }
  Finalize();
  auto scanner = NewScanner(5);
  ScanToHead(*scanner);
  CheckInvariants(treasury_->Address(), deployBlock_);
  EXPECT_GT(passes, 5);
  EXPECT_GT(reorgs, 2);
  EXPECT_GT(raw_->Int("SELECT count(*) FROM usdc_deposits WHERE status = 'credited'"), 5);
  EXPECT_GT(raw_->Int("SELECT count(*) FROM usdc_deposits WHERE status = 'unmatched'"), 0);
}

// A child process scans in small windows and is killed with SIGKILL while it
// holds the database's write lock, which only its commit takes. The reopened
// file keeps every invariant, and a restarted scanner completes the work
// without crediting anything twice.
TEST_F(ScannerChainTest, KilledInsideCommitLosesNothing) {
  int killedInside = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 5; ++i) Deposit(i % 2 == 0 ? Reference(i % kMembers) : kStrangerReference, 1000 + i);
    Finalize();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Config cfg = ScanConfig(2);
    const base::Time now = chainClock_.Now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      base::ManualClock clock(now);
      auto opened = store::Store::Open(path_, clock);
      if (!opened) _exit(3);
      auto scanner = Scanner::New(cfg, **opened, clock);
      if (!scanner) _exit(4);
      const char ready = 'r';
      if (write(fds[1], &ready, 1) != 1) _exit(5);
      const store::Context ctx;
      for (;;) {
        auto more = (*scanner)->Scan(ctx);
        if (!more) _exit(6);
        if (!*more) _exit(0);
      }
    }
    close(fds[1]);
    char ready = 0;
    ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &ready, 1, "the scanner's start"));
    close(fds[0]);
    sqlite3* probe = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &probe), SQLITE_OK);
    sqlite3_busy_timeout(probe, 0);
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + base::testing::kTestWait;
    while (!ended) {
      const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc == SQLITE_BUSY) {
        kill(child, SIGKILL);
        ++killedInside;
        break;
      }
      ASSERT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(probe);
      if (std::chrono::steady_clock::now() > deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the scanner neither ended nor held the file in a commit within "
               << base::testing::kTestWait.count() << " s";
      }
      sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
      ended = waitpid(child, &status, WNOHANG) == child;
    }
    sqlite3_close(probe);
    if (!ended) {
      ASSERT_EQ(waitpid(child, &status, 0), child);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(SqliteCli(path_, "PRAGMA integrity_check;").out, "ok\n");
    CheckInvariants(treasury_->Address(), deployBlock_);
  }
  EXPECT_GT(killedInside, 0);
  auto scanner = NewScanner(3);
  ScanToHead(*scanner);
  CheckInvariants(treasury_->Address(), deployBlock_);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM usdc_deposits"), 20);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM usdc_deposits WHERE status = 'credited'"), 12);
}

}  // namespace
}  // namespace cardora::payments
