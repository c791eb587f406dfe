// The payout worker against the test chain (anvil on loopback, the two
// endpoints behind fault proxies) with a real SQLite file: the full path of a
// payout, a worker killed at each point between its journal writes and the
// chain, the cancellations, endpoints that disagree or lie, the disabled
// worker, errors where the chain and the books disagree, and construction.
#include "payments/withdrawer.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "base/text.h"
#include "base/pcg.h"
#include "payments/payout_head.h"
#include "payments/payout_receipt.h"
#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"
#include "store/test_util.h"
#include "store/usdc_test_util.h"

namespace cardora::payments {
namespace withdrawer_tests {
namespace {

using chain::BigUint;
using store::testing::RawDB;
using store::testing::SqliteCli;
using store::testing::TempDir;
using testchain::Anvil;
using testchain::FaultProxy;
using testchain::ProxiedCall;
using testchain::TestTreasury;

constexpr int64_t kPayout = 12'500'000;  // 12.5 USDC
constexpr uint64_t kTreasuryFunds = 1'000'000'000;

WithdrawalConfig PolicyConfig() {
  WithdrawalConfig cfg;
  cfg.Treasury = "0x" + std::string(38, '0') + "7E";
  cfg.Signer = "0x" + std::string(38, '0') + "5A";
  cfg.Minimum = 1'000'000;
  cfg.Maximum = 100'000'000;
  cfg.MaxFee = BigUint(500'000'000'000);
  cfg.GasLimit = 200'000;
  cfg.Validity = std::chrono::hours(1);
  return cfg;
}

TEST(WithdrawalConfigTest, DefaultsThenRulesInOrder) {
  WithdrawalConfig cfg = PolicyConfig();
  cfg.ApplyDefaults();
  EXPECT_EQ(cfg.DailyGasBudget, 2'000'000'000'000'000'000);
  EXPECT_EQ(cfg.RequestsPerDay, 5);
  cfg.DailyGasBudget = 7;
  cfg.RequestsPerDay = 9;
  cfg.ApplyDefaults();
  EXPECT_EQ(cfg.DailyGasBudget, 7);
  EXPECT_EQ(cfg.RequestsPerDay, 9);

  const std::string policy = "invalid withdrawal policy";
  const std::string files = "enabled withdrawals require payout keystore and password files";
  const std::string token = "0x3C499C542CEF5E3811E1192CE70D8CC03D5C3359";
  const BigUint two80 = BigUint(uint64_t{1} << 40) * BigUint(uint64_t{1} << 40);
  using Change = std::function<void(WithdrawalConfig&)>;
  struct Case {
    std::string name;
    Change change;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](WithdrawalConfig&) {}, ""},
      {"zero treasury", [](WithdrawalConfig& c) { c.Treasury = "0x" + std::string(40, '0'); }, policy},
      {"short treasury", [](WithdrawalConfig& c) { c.Treasury = "0x1234"; }, policy},
      {"the token as treasury", [&](WithdrawalConfig& c) { c.Treasury = token; }, policy},
      {"zero signer", [](WithdrawalConfig& c) { c.Signer = "0x" + std::string(40, '0'); }, policy},
      {"the token as signer", [&](WithdrawalConfig& c) { c.Signer = base::ToLowerASCII(token); }, policy},
      {"signer is the treasury in another case",
       [](WithdrawalConfig& c) { c.Signer = "0x" + std::string(38, '0') + "7e"; }, policy},
      {"minimum 0", [](WithdrawalConfig& c) { c.Minimum = 0; }, policy},
      {"minimum above maximum", [](WithdrawalConfig& c) { c.Minimum = c.Maximum + 1; }, policy},
      {"minimum equal to maximum", [](WithdrawalConfig& c) { c.Minimum = c.Maximum; }, ""},
      {"no fee cap", [](WithdrawalConfig& c) { c.MaxFee.reset(); }, policy},
      {"fee cap 0", [](WithdrawalConfig& c) { c.MaxFee = BigUint(); }, policy},
      {"fee cap 2^80", [&](WithdrawalConfig& c) { c.MaxFee = two80; }, policy},
      {"fee cap 2^80 - 1", [&](WithdrawalConfig& c) { c.MaxFee = BigUint::FromHex("0x" + std::string(20, 'f')).value(); },
       ""},
      {"gas 20,999", [](WithdrawalConfig& c) { c.GasLimit = 20'999; }, policy},
      {"gas 21,000", [](WithdrawalConfig& c) { c.GasLimit = 21'000; }, ""},
      {"gas 1,000,000", [](WithdrawalConfig& c) { c.GasLimit = 1'000'000; }, ""},
      {"gas 1,000,001", [](WithdrawalConfig& c) { c.GasLimit = 1'000'001; }, policy},
      {"validity 5 min", [](WithdrawalConfig& c) { c.Validity = std::chrono::minutes(5); }, ""},
      {"validity 299 s", [](WithdrawalConfig& c) { c.Validity = std::chrono::seconds(299); }, policy},
      {"validity 23 h", [](WithdrawalConfig& c) { c.Validity = std::chrono::hours(23); }, ""},
      {"validity 23 h 1 s", [](WithdrawalConfig& c) { c.Validity = std::chrono::seconds(23 * 3600 + 1); }, policy},
      {"enabled without files", [](WithdrawalConfig& c) { c.Enabled = true; }, files},
      {"enabled without a password file",
       [](WithdrawalConfig& c) {
         c.Enabled = true;
         c.KeyFile = "/k";
       },
       files},
      {"enabled with both",
       [](WithdrawalConfig& c) {
         c.Enabled = true;
         c.KeyFile = "/k";
         c.PasswordFile = "/p";
       },
       ""},
      {"the policy before the files",
       [](WithdrawalConfig& c) {
         c.Enabled = true;
         c.GasLimit = 0;
       },
       policy},
  };
  for (const auto& c : cases) {
    WithdrawalConfig cfg = PolicyConfig();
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

TEST(WithdrawalStatusTest, JSONForm) {
  WithdrawalStatus s;
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"ready":false,"reason":"withdrawals_starting","checkedAt":"0001-01-01T00:00:00Z","nonce":-1})");
  s = WithdrawalStatus{true,           "ready", base::Time::Unix(1'800'000'000, 250'000'000), "0x" + std::string(64, 'a'),
                       "0x" + std::string(64, 'b'), 0,  1'800'003'600,
                       ""};
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"ready":true,"reason":"ready","checkedAt":"2027-01-15T08:00:00.25Z","jobId":"0x)" + std::string(64, 'a') +
                R"(","transactionHash":"0x)" + std::string(64, 'b') + R"(","nonce":0,"deadline":1800003600})");
  s.Error = "payout signer unavailable";
  EXPECT_EQ(s.ToJSON()["error"], "payout signer unavailable");
}

// Rewrites the reply of every call of method on one endpoint.
std::function<void(ProxiedCall&)> OnReply(std::string method, std::function<void(nlohmann::json&)> change) {
  return [method = std::move(method), change = std::move(change)](ProxiedCall& call) {
    if (call.method != method) return;
    auto reply = nlohmann::json::parse(call.body);
    change(reply);
    call.body = reply.dump();
  };
}

// The child's kill switch: SIGKILL itself as soon as a statement writes to
// this table, inside that statement's transaction.
std::atomic<const char*> gKillOnTable{nullptr};

void KillOnWrite(void*, int, const char*, const char* table, sqlite3_int64) {
  const char* armed = gKillOnTable.load();
  if (armed != nullptr && std::strcmp(armed, table) == 0) kill(getpid(), SIGKILL);
}

int InstallKillHook(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_update_hook(db, KillOnWrite, nullptr);
  return SQLITE_OK;
}

// anvil with the test USDC and treasury; the payout wallet (anvil's key #1,
// from its keystore; #0 deploys and works the test hooks) holding the payout role; two endpoints through fault
// proxies shared by the deposit scanner and the worker; a store on a real
// SQLite file. One clock drives the chain's block times, the store, the
// scanner and the worker.
class WithdrawerChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Anvil::Start(clock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    ASSERT_TRUE(testchain::InstallUSDC(*chain_).has_value());
    auto treasury = TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
    ASSERT_TRUE(treasury.has_value()) << treasury.error();
    treasury_ = std::make_unique<TestTreasury>(std::move(*treasury));
    deployBlock_ = chain_->LatestNumber().value();
    wallet_ = chain_->Accounts()[1];
    recipient_ = chain_->Accounts()[2];
    ASSERT_TRUE(treasury_->GrantPayoutRole(wallet_).has_value());
    ASSERT_TRUE(testchain::MintUSDC(*chain_, treasury_->Address(), kTreasuryFunds).has_value());
    first_ = std::make_unique<FaultProxy>(chain_->Port());
    second_ = std::make_unique<FaultProxy>(chain_->Port());

    file_ = dir_.File("club.db");
    auto opened = store::Store::Open(file_, clock_);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    db_ = std::move(*opened);
    auto scanner = Scanner::New(ScanConfig(), *db_, clock_);
    ASSERT_TRUE(scanner.has_value()) << scanner.error();
    scanner_ = std::move(*scanner);

    cfg_ = PolicyConfig();
    cfg_.Enabled = true;
    cfg_.Treasury = base::ToLowerASCII(treasury_->Address());
    cfg_.Signer = wallet_;
    cfg_.KeyFile = PrivateFile("keystore.json", Fixture("anvil1-n13.json"));
    cfg_.PasswordFile = PrivateFile("password", "anvil one\n");
    Mine(3);
  }

  Config ScanConfig() const {
    return Config{treasury_->Address(), {first_->URL("/a"), second_->URL("/b")}, deployBlock_,
                  std::chrono::seconds(5), 100};
  }

  static std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/payout/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string PrivateFile(const std::string& name, const std::string& content) {
    const std::string path = dir_.File(name);
    { std::ofstream(path, std::ios::binary) << content; }
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
  }

  std::unique_ptr<Withdrawer> NewWorker(const WithdrawalConfig& cfg) {
    auto worker = NewWithdrawer(cfg, *db_, scanner_.get(), clock_);
    if (!worker) ADD_FAILURE() << worker.error();
    return worker ? std::move(*worker) : nullptr;
  }
  std::unique_ptr<Withdrawer> NewWorker() { return NewWorker(cfg_); }

  uint64_t Mine(int blocks = 1) {
    uint64_t n = 0;
    for (int i = 0; i < blocks; ++i) {
      clock_.Advance(std::chrono::seconds(2));
      auto mined = chain_->Mine();
      EXPECT_TRUE(mined.has_value()) << mined.error();
      n = mined.value_or(0);
    }
    return n;
  }
  // Mines until every block so far is finalized (two above it).
  void Finalize() { Mine(2); }

  // A queued withdrawal of amount to the recipient, for a new member.
  store::Withdrawal Job(int64_t amount = kPayout) {
    const std::string n = std::to_string(++jobs_);
    const std::string account = "member_" + n;
    RawDB raw(file_);
    raw.Exec(fmt::format("INSERT INTO accounts(id, name, email, salt, hash, iterations, created_at) VALUES "
                         "('{0}', 'Member{1}', '{0}@example.com', 's', 'h', 1, '2026-01-01T00:00:00Z')",
                         account, n));
    store::testing::Deposit(raw, account, 100'000'000, "test:" + n);
    const std::string key = std::string(64 - n.size(), 'c') + n;
    auto job = db_->ReserveWithdrawal(account, key, cfg_.Treasury, cfg_.Signer, recipient_, amount, 100);
    EXPECT_TRUE(job.has_value()) << job.error();
    return job.value_or(store::Withdrawal{});
  }
  store::Withdrawal Reread(const store::Withdrawal& job) { return db_->Withdrawal(job.ID).value(); }
  std::string State(const store::Withdrawal& job) { return Reread(job).State; }

  // One round of the server's loop: the scanner's pass, then the worker's.
  WithdrawalStatus Pass(Withdrawer& worker) {
    auto scanned = scanner_->Scan(ctx_);
    EXPECT_TRUE(scanned.has_value()) << scanned.error();
    return worker.Pass(ctx_);
  }
  // Passes, mining a block before each, until the job is paid or cancelled.
  std::string Drive(Withdrawer& worker, const store::Withdrawal& job, int rounds = 12) {
    for (int i = 0; i < rounds; ++i) {
      const std::string state = State(job);
      if (state == "paid" || state == "cancelled") return state;
      Mine();
      const WithdrawalStatus status = Pass(worker);
      EXPECT_EQ(status.Error, "") << "round " << i;
    }
    return State(job);
  }

  int WithdrawnLogs(const store::Withdrawal& job) {
    nlohmann::ordered_json filter = {{"address", treasury_->Address()},
                                     {"fromBlock", "0x0"},
                                     {"toBlock", "latest"},
                                     {"topics", {WithdrawnTopic(), job.ID}}};
    auto logs = chain_->RPC("eth_getLogs", nlohmann::ordered_json::array({filter}));
    EXPECT_TRUE(logs.has_value()) << logs.error();
    return logs ? static_cast<int>(logs->size()) : -1;
  }
  uint64_t RecipientUSDC() { return testchain::USDCBalance(*chain_, recipient_).value(); }
  bool NodeKnows(const std::string& hash) {
    auto tx = chain_->RPC("eth_getTransactionByHash", nlohmann::ordered_json::array({hash}));
    EXPECT_TRUE(tx.has_value()) << tx.error();
    return tx && !tx->is_null();
  }

  // The member's books after the job: paid exactly once on the chain and in
  // the ledger, nothing left reserved.
  void ExpectPaidOnce(const store::Withdrawal& job) {
    EXPECT_EQ(State(job), "paid");
    EXPECT_EQ(WithdrawnLogs(job), 1);
    RawDB raw(file_);
    EXPECT_EQ(raw.Query("SELECT kind, available_delta, reserved_delta, ref FROM usdc_ledger WHERE account_id = '" +
                        job.AccountID + "' AND kind LIKE 'withdrawal%' ORDER BY id"),
              fmt::format("withdrawal_reserved|{}|{}|{}:reserved\nwithdrawal|0|{}|{}:paid\n", -job.Amount, job.Amount,
                          job.ID, -job.Amount, job.ID));
    EXPECT_EQ(raw.Int("SELECT coalesce(sum(reserved_delta), 0) FROM usdc_ledger WHERE account_id = '" +
                      job.AccountID + "'"),
              0);
  }
  void ExpectCancelled(const store::Withdrawal& job) {
    EXPECT_EQ(State(job), "cancelled");
    EXPECT_EQ(WithdrawnLogs(job), 0);
    RawDB raw(file_);
    EXPECT_EQ(raw.Query("SELECT kind, available_delta, reserved_delta FROM usdc_ledger WHERE account_id = '" +
                        job.AccountID + "' AND kind LIKE 'withdrawal%' ORDER BY id"),
              fmt::format("withdrawal_reserved|{}|{}\nwithdrawal_cancelled|{}|{}\n", -job.Amount, job.Amount,
                          job.Amount, -job.Amount));
  }

  // Passes of worker until the job reaches state (each after a mined block).
  void StepTo(Withdrawer& worker, const store::Withdrawal& job, const std::string& state) {
    for (int i = 0; i < 4 && State(job) != state; ++i) {
      Mine();
      const WithdrawalStatus status = Pass(worker);
      ASSERT_EQ(status.Error, "");
    }
    ASSERT_EQ(State(job), state);
  }

  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  std::unique_ptr<TestTreasury> treasury_;
  uint64_t deployBlock_ = 0;
  std::unique_ptr<FaultProxy> first_;
  std::unique_ptr<FaultProxy> second_;
  store::Context ctx_;
  std::string wallet_;
  std::string recipient_;
  WithdrawalConfig cfg_;
  TempDir dir_;
  std::string file_;
  std::unique_ptr<store::Store> db_;
  std::unique_ptr<Scanner> scanner_;
  int jobs_ = 0;
};

TEST_F(WithdrawerChainTest, QueuedToPaidOnce) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(worker->Status().Reason, "withdrawals_starting");
  EXPECT_FALSE(worker->Status().Ready);
  const store::Withdrawal job = Job();
  const uint64_t before = RecipientUSDC();

  struct Want {
    std::string state;
    bool hash;
  };
  // queued -> prepared -> signed -> sent (still "signed").
  for (const Want& want : {Want{"prepared", false}, Want{"signed", false}, Want{"signed", true}}) {
    const WithdrawalStatus status = Pass(*worker);
    SCOPED_TRACE(want.state);
    EXPECT_EQ(status.Error, "");
    EXPECT_TRUE(status.Ready);
    EXPECT_EQ(status.Reason, "ready");
    EXPECT_EQ(status.JobID, job.ID);
    EXPECT_EQ(State(job), want.state);
    EXPECT_EQ(!status.Hash.empty(), want.hash);
    EXPECT_EQ(worker->Status(), status);
  }
  const store::Withdrawal sent = Reread(job);
  EXPECT_TRUE(NodeKnows(sent.Hash));
  EXPECT_EQ(RecipientUSDC(), before);

  // Mined but not final: nothing is settled, the transaction is sent again.
  const uint64_t block = Mine();
  WithdrawalStatus status = Pass(*worker);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(State(job), "signed");
  EXPECT_EQ(status.Nonce, sent.Nonce);
  EXPECT_EQ(status.Deadline, sent.Deadline);
  // Final: paid.
  Finalize();
  status = Pass(*worker);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.Reason, "ready");
  ExpectPaidOnce(job);
  EXPECT_EQ(RecipientUSDC(), before + kPayout);
  EXPECT_EQ(SqliteCli(file_, "SELECT state, final_block, last_error FROM usdc_withdrawals").out,
            fmt::format("paid|{}|\n", block));
  // Nothing left: ready, no job.
  status = Pass(*worker);
  EXPECT_EQ(status.JobID, "");
  EXPECT_EQ(status.Nonce, -1);
  EXPECT_TRUE(status.Ready);
  // A stale status reads as not ready, its reason kept.
  clock_.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(worker->Status().Ready);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_FALSE(worker->Status().Ready);
  EXPECT_EQ(worker->Status().Reason, "ready");
}

// Run reports each change once, ends at once on a stop, and wipes the key.
TEST_F(WithdrawerChainTest, RunReportsChangesAndWipesTheKey) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(scanner_->Scan(ctx_).has_value());
  EXPECT_TRUE(worker->KeyLoaded());
  std::mutex mu;
  std::condition_variable seen;
  std::vector<WithdrawalStatus> reports;
  {
    std::jthread loop([&](std::stop_token stop) {
      worker->Run(stop, [&](const WithdrawalStatus& s) {
        std::lock_guard lock(mu);
        reports.push_back(s);
        seen.notify_all();
      });
    });
    EXPECT_TRUE(base::testing::WaitUntil(mu, seen, [&] { return !reports.empty(); }, "the worker's first report"));
  }  // the stop ends the 5 s wait
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Reason, "ready");
  EXPECT_FALSE(worker->KeyLoaded());
  // A worker that ran signs nothing more.
  const store::Withdrawal job = Job();
  ASSERT_EQ(Pass(*worker).Error, "");
  ASSERT_EQ(State(job), "prepared");
  const WithdrawalStatus status = Pass(*worker);
  EXPECT_EQ(status.Error, "payout signer unavailable");
  EXPECT_EQ(status.Reason, "withdrawals_unavailable");
  EXPECT_EQ(Reread(job).Error, "payout signer unavailable");
}

// A worker started before the deposit scanner's first pass waits for it; the
// pass that makes the scanner ready starts the worker's next step at once,
// however long its wait between steps (an hour here: a worker that only
// looked again after its wait would never report ready in this test).
TEST_F(WithdrawerChainTest, RunStepsAgainWhenTheScannerBecomesReady) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  std::mutex mu;
  std::condition_variable seen;
  std::vector<WithdrawalStatus> reports;
  auto reported = [&](std::string_view reason) {
    std::unique_lock lock(mu);
    return seen.wait_for(lock, std::chrono::seconds(60), [&] {
      return std::ranges::any_of(reports, [&](const WithdrawalStatus& s) { return s.Reason == reason; });
    });
  };
  std::jthread loop([&](std::stop_token stop) {
    worker->Run(
        stop,
        [&](const WithdrawalStatus& s) {
          std::lock_guard lock(mu);
          reports.push_back(s);
          seen.notify_all();
        },
        std::chrono::hours(1));
  });
  ASSERT_TRUE(reported("scanner_syncing"));
  EXPECT_FALSE(worker->Status().Ready);

  ASSERT_TRUE(scanner_->Scan(ctx_).has_value());
  ASSERT_TRUE(scanner_->Status().Ready);
  ASSERT_TRUE(reported("ready"));
  EXPECT_TRUE(worker->Status().Ready);
  loop.request_stop();
  loop.join();
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Reason, "scanner_syncing");
  EXPECT_EQ(reports[1].Reason, "ready");
}

enum class CrashPoint { BeforeSignJournal, BeforeSend, BeforeFinalize, InsideFinalize };

// A child worker takes one pass from the job's current state and dies with
// SIGKILL at the point named; a new worker in this process then finishes the
// job: paid exactly once.
TEST_F(WithdrawerChainTest, KilledAtEveryJournalPointPaysOnce) {
  struct Case {
    std::string name;
    CrashPoint point;
    std::string from;       // the state the child starts from
    const char* killTable;  // the child kills itself writing this table
  } cases[] = {
      {"after signing, before the signed journal", CrashPoint::BeforeSignJournal, "prepared", "usdc_withdrawals"},
      {"after the signed journal, before sending", CrashPoint::BeforeSend, "prepared", nullptr},
      {"after sending, before settling", CrashPoint::BeforeFinalize, "signed", nullptr},
      {"inside the settlement", CrashPoint::InsideFinalize, "signed", "usdc_ledger"},
  };
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const store::Withdrawal job = Job();
    const uint64_t before = RecipientUSDC();
    StepTo(*worker, job, c.from);
    std::string sentHash;
    if (c.point == CrashPoint::InsideFinalize) {
      ASSERT_EQ(Pass(*worker).Error, "");  // sends
      sentHash = Reread(job).Hash;
      ASSERT_TRUE(NodeKnows(sentHash));
      Mine();
      Finalize();
    }
    ASSERT_TRUE(scanner_->Scan(ctx_).has_value());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const base::Time now = clock_.Now();
    const Config scanConfig = ScanConfig();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      sqlite3_auto_extension(reinterpret_cast<void (*)(void)>(InstallKillHook));
      base::ManualClock clock(now);
      auto db = store::Store::Open(file_, clock);
      if (!db) _exit(3);
      auto scanner = Scanner::New(scanConfig, **db, clock);
      if (!scanner) _exit(4);
      const store::Context ctx;
      if (!(*scanner)->Scan(ctx)) _exit(5);
      auto w = NewWithdrawer(cfg_, **db, scanner->get(), clock);
      if (!w) _exit(6);
      gKillOnTable.store(c.killTable);
      const WithdrawalStatus status = (*w)->Pass(ctx);
      if (!status.Error.empty()) _exit(7);
      const char done = 'd';
      if (write(fds[1], &done, 1) != 1) _exit(8);
      for (;;) pause();  // killed here by the parent
    }
    close(fds[1]);
    char done = 0;
    ssize_t got = 0;
    if (c.killTable == nullptr) {
      ASSERT_TRUE(base::testing::ReadFromChild(child, fds[0], &done, 1, "the end of the child's pass"));
    } else {
      got = base::testing::ReadWithin(fds[0], &done, 1);  // killed by its own hook: the pipe ends empty
    }
    close(fds[0]);
    kill(child, SIGKILL);  // waiting after its pass, or already gone
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_GE(got, 0) << "the child was neither killed writing " << c.killTable << " nor done within "
                      << base::testing::kTestWait.count() << " s";
    EXPECT_EQ(got, 0) << "the child finished its pass without writing " << c.killTable;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(SqliteCli(file_, "PRAGMA integrity_check;").out, "ok\n");

    // What the journal holds at the crash.
    const store::Withdrawal crashed = Reread(job);
    switch (c.point) {
      case CrashPoint::BeforeSignJournal:
        EXPECT_EQ(crashed.State, "prepared");
        EXPECT_EQ(crashed.Raw, "");
        break;
      case CrashPoint::BeforeSend:
        EXPECT_EQ(crashed.State, "signed");
        EXPECT_FALSE(NodeKnows(crashed.Hash));
        break;
      case CrashPoint::BeforeFinalize:
        EXPECT_EQ(crashed.State, "signed");
        EXPECT_TRUE(NodeKnows(crashed.Hash));
        break;
      case CrashPoint::InsideFinalize:
        EXPECT_EQ(crashed.State, "signed");
        EXPECT_EQ(crashed.Hash, sentHash);
        EXPECT_EQ(RawDB(file_).Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'withdrawal'"), jobs_ - 1);
        break;
    }
    auto restarted = NewWorker();
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(Drive(*restarted, job), "paid");
    ExpectPaidOnce(job);
    EXPECT_EQ(RecipientUSDC(), before + kPayout);
  }
}

// Random jobs, blocks, steps and interference (fixed seed): the id of an
// unpaid job finished on the chain, a treasury maximum that makes payouts
// revert, the wallet spending a signed job's nonce first. After every step
// each member's reserve is exactly their open job; no cancelled job was ever
// paid on the chain. At the end, with the interference gone, every job is
// finished: paid exactly when the chain holds one Withdrawn for it, and the
// recipient received exactly the paid amounts.
TEST_F(WithdrawerChainTest, RandomRunKeepsBooksAndChainAgreed) {
  base::Pcg rng(0x9a70, 82);
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  const uint64_t before = RecipientUSDC();
  std::vector<store::Withdrawal> jobs;
  bool limited = false;
  auto checkBooks = [&] {
    RawDB raw(file_);
    EXPECT_EQ(raw.Query("SELECT a.id FROM accounts a WHERE (SELECT coalesce(sum(reserved_delta), 0) FROM usdc_ledger "
                        "l WHERE l.account_id = a.id) <> (SELECT coalesce(sum(amount), 0) FROM usdc_withdrawals w "
                        "WHERE w.account_id = a.id AND w.state IN ('queued','prepared','signed'))"),
              "");
    for (const auto& job : jobs) {
      if (State(job) == "cancelled") {
        EXPECT_EQ(WithdrawnLogs(job), 0) << job.ID;
      }
    }
  };
  for (int round = 0; round < 70; ++round) {
    SCOPED_TRACE(round);
    const uint64_t action = rng.Below(10);
    if (action == 0 && jobs.size() < 8) {
      jobs.push_back(Job(1'000'000 + static_cast<int64_t>(rng.Below(50'000'000))));
    } else if (action == 1 && !jobs.empty()) {
      // Finish an unpaid id on the chain (a job no transaction was sent for).
      const store::Withdrawal job = Reread(jobs[rng.Below(jobs.size())]);
      if (job.State == "queued" || job.State == "prepared" || (job.State == "signed" && !NodeKnows(job.Hash))) {
        ASSERT_TRUE(treasury_->SetWithdrawalStatus(job.ID, 2).has_value());
      }
    } else if (action == 2) {
      // Pending payouts first: the node estimates the hook's gas without them.
      Mine();
      limited = !limited;
      ASSERT_TRUE(treasury_->SetLimits(limited ? 1'000'000 : UINT64_MAX, UINT64_MAX).has_value());
    } else if (action == 3 && !jobs.empty()) {
      // The wallet spends a signed job's nonce before the job is sent.
      const store::Withdrawal job = Reread(jobs[rng.Below(jobs.size())]);
      if (job.State == "signed" && !NodeKnows(job.Hash)) {
        nlohmann::ordered_json tx = {{"from", wallet_}, {"to", chain_->Accounts()[4]}, {"value", "0x1"},
                                     {"nonce", QuantityText(static_cast<uint64_t>(job.Nonce))}};
        ASSERT_TRUE(chain_->RPC("eth_sendTransaction", nlohmann::ordered_json::array({tx})).has_value());
      }
    } else {
      Mine(1 + static_cast<int>(rng.Below(2)));
      Pass(*worker);  // errors are expected here: the books must hold regardless
    }
    checkBooks();
    if (HasFailure()) return;
  }
  ASSERT_TRUE(treasury_->SetLimits(UINT64_MAX, UINT64_MAX).has_value());
  for (int i = 0; i < 60; ++i) {
    Mine();
    Pass(*worker);
    checkBooks();
    if (worker->Status().JobID.empty()) break;
  }
  uint64_t paid = 0;
  int paidJobs = 0;
  for (const auto& job : jobs) {
    const std::string state = State(job);
    ASSERT_TRUE(state == "paid" || state == "cancelled") << job.ID << " " << state;
    EXPECT_EQ(WithdrawnLogs(job), state == "paid" ? 1 : 0) << job.ID;
    if (state == "paid") {
      paid += static_cast<uint64_t>(job.Amount);
      ++paidJobs;
    }
  }
  EXPECT_EQ(RecipientUSDC(), before + paid);
  EXPECT_EQ(RawDB(file_).Int("SELECT count(*) FROM usdc_ledger WHERE kind = 'withdrawal'"), paidJobs);
  EXPECT_GT(paidJobs, 0);
  EXPECT_LT(paidJobs, static_cast<int>(jobs.size()));
}

// withdrawalStatus 2 cancels a job in every open state; the reserve goes
// back to the member.
TEST_F(WithdrawerChainTest, FinishedUnpaidOnChainCancelsEveryOpenState) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  for (const std::string from : {"queued", "prepared", "signed"}) {
    SCOPED_TRACE(from);
    const store::Withdrawal job = Job();
    if (from != "queued") StepTo(*worker, job, from);
    ASSERT_TRUE(treasury_->SetWithdrawalStatus(job.ID, 2).has_value());
    Finalize();
    const WithdrawalStatus status = Pass(*worker);
    EXPECT_EQ(status.Error, "");
    ExpectCancelled(job);
  }
}

// A prepared job past its deadline by the clock but not by the anchor waits
// for the operator; once the anchor reaches the deadline it is cancelled.
TEST_F(WithdrawerChainTest, PreparedJobExpiresByTheAnchor) {
  cfg_.Validity = std::chrono::minutes(5);
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  const store::Withdrawal job = Job();
  StepTo(*worker, job, "prepared");
  const uint64_t deadline = Reread(job).Deadline;
  // The anchor just before the deadline, the clock just after it.
  clock_.Set(base::Time::Unix(static_cast<int64_t>(deadline) - 10));
  chain_->Mine().value();
  Finalize();
  clock_.Set(base::Time::Unix(static_cast<int64_t>(deadline) + 5));
  for (int i = 0; i < 2; ++i) {
    const WithdrawalStatus status = Pass(*worker);
    EXPECT_EQ(status.Error, "prepared payout expired; operator resolution required");
    EXPECT_EQ(State(job), "prepared");
  }
  Mine();
  Finalize();
  EXPECT_EQ(Pass(*worker).Error, "");
  ExpectCancelled(job);
}

// A signed transaction that fails on the chain, or one that another
// transaction of the same nonce replaced, is cancelled once the anchor's
// nonce count passes it.
TEST_F(WithdrawerChainTest, SignedJobWhoseNonceWasUsedIsCancelled) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);

  // Reverts: the treasury's maximum drops after signing.
  const store::Withdrawal reverted = Job();
  StepTo(*worker, reverted, "signed");
  ASSERT_TRUE(treasury_->SetLimits(kPayout - 1, UINT64_MAX).has_value());
  ASSERT_EQ(Pass(*worker).Error, "");  // sends
  Mine();
  auto receipt = chain_->RPC("eth_getTransactionReceipt", nlohmann::ordered_json::array({Reread(reverted).Hash}));
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ((*receipt)["status"], "0x0");
  ASSERT_EQ(Pass(*worker).Error, "");  // not final yet
  EXPECT_EQ(State(reverted), "signed");
  Finalize();
  ASSERT_EQ(Pass(*worker).Error, "");
  ExpectCancelled(reverted);
  ASSERT_TRUE(treasury_->SetLimits(UINT64_MAX, UINT64_MAX).has_value());
  Finalize();

  // Replaced: the wallet spends the nonce on another transaction first.
  const store::Withdrawal replaced = Job();
  StepTo(*worker, replaced, "signed");
  const store::Withdrawal signedJob = Reread(replaced);
  nlohmann::ordered_json tx = {{"from", wallet_}, {"to", chain_->Accounts()[4]}, {"value", "0x1"},
                               {"nonce", QuantityText(static_cast<uint64_t>(signedJob.Nonce))}};
  ASSERT_TRUE(chain_->RPC("eth_sendTransaction", nlohmann::ordered_json::array({tx})).has_value());
  Mine();
  Finalize();
  ASSERT_EQ(Pass(*worker).Error, "");
  ExpectCancelled(replaced);
  EXPECT_FALSE(NodeKnows(signedJob.Hash));

  // The next job takes the next nonce and is paid.
  const store::Withdrawal next = Job();
  EXPECT_EQ(Drive(*worker, next), "paid");
  ExpectPaidOnce(next);
}

// Endpoints that lie or disagree fail the step, and the job waits.
TEST_F(WithdrawerChainTest, EndpointFaults) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  const store::Withdrawal job = Job();
  StepTo(*worker, job, "signed");
  const std::string hash = Reread(job).Hash;

  // A resend answered with another hash fails; "already known" does not.
  first_->Rewrite(OnReply("eth_sendRawTransaction",
                           [](nlohmann::json& r) { r["result"] = "0x" + std::string(64, '1'); }));
  WithdrawalStatus status = Pass(*worker);
  EXPECT_EQ(status.Error, "RPC returned a different payout transaction hash");
  EXPECT_EQ(status.Reason, "withdrawals_unavailable");
  EXPECT_EQ(Reread(job).Error, "RPC returned a different payout transaction hash");
  auto alreadyKnown = OnReply("eth_sendRawTransaction", [](nlohmann::json& r) {
    r.erase("result");
    r["error"] = {{"code", -32000}, {"message", "already known"}};
  });
  first_->Rewrite(alreadyKnown);
  second_->Rewrite(alreadyKnown);
  status = Pass(*worker);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.Reason, "ready");
  first_->Forward();
  second_->Forward();
  ASSERT_EQ(Pass(*worker).Error, "");
  Mine();
  Finalize();

  // The treasury's USDC balance differs between the endpoints.
  const std::string liquid = fmt::format("0x{:064x}", kTreasuryFunds - kPayout);
  second_->Rewrite(OnReply("eth_call", [&](nlohmann::json& r) {
    if (r["result"] == liquid) r["result"] = fmt::format("0x{:064x}", kTreasuryFunds);
  }));
  EXPECT_EQ(Pass(*worker).Error, "RPCs disagree on treasury liquidity");

  // One endpoint's receipt lacks a log.
  second_->Rewrite(OnReply("eth_getTransactionReceipt", [](nlohmann::json& r) { r["result"]["logs"].erase(0); }));
  EXPECT_EQ(Pass(*worker).Error, "RPCs disagree on payout receipt");

  // Both show the Withdrawn log twice: not a proof.
  auto twice = OnReply("eth_getTransactionReceipt", [&](nlohmann::json& r) {
    auto& logs = r["result"]["logs"];
    nlohmann::json copy;
    for (const auto& log : logs) {
      if (log["topics"][0] == WithdrawnTopic()) copy = log;
    }
    copy["logIndex"] = QuantityText(logs.size());
    logs.push_back(copy);
  });
  first_->Rewrite(twice);
  second_->Rewrite(twice);
  status = Pass(*worker);
  EXPECT_EQ(status.Error, "paid withdrawal lacks matching finalized payout and USDC transfer");
  EXPECT_EQ(State(job), "signed");

  // A receipt of another transaction; a log of another transaction.
  auto other = OnReply("eth_getTransactionReceipt",
                        [](nlohmann::json& r) { r["result"]["transactionHash"] = "0x" + std::string(64, '2'); });
  first_->Rewrite(other);
  EXPECT_EQ(Pass(*worker).Error, "invalid payout receipt");
  second_->Forward();
  first_->Rewrite(OnReply("eth_getTransactionReceipt", [](nlohmann::json& r) {
    r["result"]["logs"][0]["transactionHash"] = "0x" + std::string(64, '2');
  }));
  EXPECT_EQ(Pass(*worker).Error, "inconsistent payout receipt");

  // Both endpoints place the receipt in a block that is not the chain's.
  auto elsewhere = OnReply("eth_getTransactionReceipt", [](nlohmann::json& r) {
    const std::string block = "0x" + std::string(64, 'e');
    r["result"]["blockHash"] = block;
    for (auto& log : r["result"]["logs"]) log["blockHash"] = block;
  });
  first_->Rewrite(elsewhere);
  second_->Rewrite(elsewhere);
  EXPECT_EQ(Pass(*worker).Error, "payout receipt is not canonical");

  first_->Forward();
  second_->Forward();
  EXPECT_EQ(Pass(*worker).Error, "");
  ExpectPaidOnce(job);
  EXPECT_EQ(hash, Reread(job).Hash);
}

// The anchor: Polygon on both endpoints, fresh by the clock, and the
// treasury's words agreed.
TEST_F(WithdrawerChainTest, FinalizedAnchor) {
  ASSERT_TRUE(treasury_->SetLimits(50'000'000, 70'000'000).has_value());
  Finalize();
  auto head = ReadPayoutHead(*scanner_, ctx_, clock_.Now());
  ASSERT_TRUE(head.has_value()) << head.error();
  const auto finalized = chain_->Client().Block(ctx_, "finalized").value();
  EXPECT_EQ(head->Number, finalized.Number);
  EXPECT_EQ(head->Header, finalized.Header);
  EXPECT_FALSE(head->Paused);
  EXPECT_EQ(head->Maximum, BigUint(50'000'000));
  EXPECT_EQ(head->Allowance, BigUint(70'000'000));
  EXPECT_EQ(head->Liquid, BigUint(kTreasuryFunds));

  // The header's age by the clock: 120 s old and 15 s ahead are the limits.
  const base::Time stamp = base::Time::Unix(static_cast<int64_t>(Quantity(finalized.Header.Timestamp).value()));
  const std::string stale = "finalized payout header is stale";
  struct Age {
    std::chrono::seconds now;  // the clock, from the header's time
    bool fresh;
  };
  for (const Age& a : {Age{std::chrono::seconds(120), true}, Age{std::chrono::seconds(121), false},
                       Age{std::chrono::seconds(-15), true}, Age{std::chrono::seconds(-16), false}}) {
    SCOPED_TRACE(a.now.count());
    auto got = ReadPayoutHead(*scanner_, ctx_, stamp + a.now);
    if (a.fresh) {
      EXPECT_TRUE(got.has_value()) << got.error();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), stale);
    }
  }

  struct Fault {
    std::string name;
    std::function<void(ProxiedCall&)> second;
    std::string message;
  } faults[] = {
      {"another chain", OnReply("eth_chainId", [](nlohmann::json& r) { r["result"] = "0x1"; }),
       "withdrawal RPC is not Polygon PoS"},
      {"137 written with a leading zero", OnReply("eth_chainId", [](nlohmann::json& r) { r["result"] = "0x089"; }),
       "withdrawal RPC is not Polygon PoS"},
      {"another maximum", OnReply("eth_call", [](nlohmann::json& r) {
         if (r["result"] == fmt::format("0x{:064x}", 50'000'000)) r["result"] = fmt::format("0x{:064x}", 1);
       }),
       "RPCs disagree on treasury state"},
      {"a short balance", OnReply("eth_call", [](nlohmann::json& r) {
         if (r["result"] == fmt::format("0x{:064x}", kTreasuryFunds)) r["result"] = "0x01";
       }),
       "RPCs disagree on treasury liquidity"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    second_->Rewrite(f.second);
    auto got = ReadPayoutHead(*scanner_, ctx_, clock_.Now());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), f.message);
  }
}

// With payouts disabled a step without a job reads nothing from the chain,
// and a signed job left from an earlier run is still resolved.
TEST_F(WithdrawerChainTest, DisabledResolvesSignedJobsOnly) {
  WithdrawalConfig disabled = cfg_;
  disabled.Enabled = false;
  disabled.KeyFile.clear();
  disabled.PasswordFile.clear();
  auto idle = NewWorker(disabled);
  ASSERT_NE(idle, nullptr);
  EXPECT_FALSE(idle->KeyLoaded());
  const int hitsA = first_->Hits("/a");
  const int hitsB = second_->Hits("/b");
  WithdrawalStatus status = idle->Pass(ctx_);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.Reason, "withdrawals_disabled");
  EXPECT_FALSE(status.Ready);
  EXPECT_EQ(first_->Hits("/a"), hitsA);
  EXPECT_EQ(second_->Hits("/b"), hitsB);

  // A queued job waits.
  const store::Withdrawal queued = Job();
  status = Pass(*idle);
  EXPECT_EQ(status.Error, "");
  EXPECT_EQ(status.JobID, queued.ID);
  EXPECT_EQ(State(queued), "queued");

  // Signed by an enabled worker, which then stops.
  {
    auto enabled = NewWorker();
    ASSERT_NE(enabled, nullptr);
    StepTo(*enabled, queued, "signed");
  }
  EXPECT_EQ(Drive(*idle, queued), "paid");
  ExpectPaidOnce(queued);
  EXPECT_EQ(idle->Status().Reason, "withdrawals_disabled");
}

// An error where the chain and the books disagree repeats every step, stays
// on the job, and keeps the next job queued.
TEST_F(WithdrawerChainTest, ExpiredUnresolvedNonceHoldsTheQueue) {
  cfg_.Validity = std::chrono::minutes(5);
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  const store::Withdrawal job = Job();
  StepTo(*worker, job, "signed");
  const store::Withdrawal next = Job();
  // Never sent, and now past its deadline.
  clock_.Set(base::Time::Unix(static_cast<int64_t>(Reread(job).Deadline) + 60));
  Mine();
  Finalize();
  const std::string want =
      "payout expired with unresolved nonce; funds remain reserved pending finalized resolution";
  for (int i = 0; i < 3; ++i) {
    const WithdrawalStatus status = Pass(*worker);
    EXPECT_EQ(status.Error, want);
    EXPECT_EQ(status.JobID, job.ID);
    EXPECT_EQ(Reread(job).Error, want);
    EXPECT_EQ(State(job), "signed");
    EXPECT_EQ(State(next), "queued");
    Mine();
  }
}

// Waiting for a scanner whose finalized head is too old: the worker gives
// the scanner's reason and says why.
TEST_F(WithdrawerChainTest, WaitingForAnOldHeadSaysWhy) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  Finalize();
  const auto finalized = chain_->Client().Block(ctx_, "finalized").value();
  const base::Time stamp = base::Time::Unix(static_cast<int64_t>(Quantity(finalized.Header.Timestamp).value()));
  clock_.Set(stamp + std::chrono::seconds(143));
  ASSERT_TRUE(scanner_->Scan(ctx_).has_value());
  const WithdrawalStatus status = worker->Pass(ctx_);
  EXPECT_FALSE(status.Ready);
  EXPECT_EQ(status.Reason, "scanner_unavailable");
  EXPECT_EQ(status.Error, "finalized head is 143 s old (limit 120 s)");
  EXPECT_EQ(worker->Status().ToJSON()["error"], "finalized head is 143 s old (limit 120 s)");
}

// A treasury paused at the anchor stops new work.
TEST_F(WithdrawerChainTest, PausedTreasury) {
  auto worker = NewWorker();
  ASSERT_NE(worker, nullptr);
  const store::Withdrawal job = Job();
  ASSERT_TRUE(treasury_->SetPaused(1).has_value());
  Finalize();
  const WithdrawalStatus status = Pass(*worker);
  EXPECT_EQ(status.Error, "");
  EXPECT_FALSE(status.Ready);
  EXPECT_EQ(status.Reason, "treasury_paused");
  EXPECT_EQ(State(job), "queued");
}

TEST_F(WithdrawerChainTest, ConstructionRefusals) {
  // No scanner, or a store without a file.
  auto refused = NewWithdrawer(cfg_, *db_, nullptr, clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "withdrawals require persistent storage and finalized verification");
  auto memory = store::Store::Open("", clock_);
  ASSERT_TRUE(memory.has_value());
  refused = NewWithdrawer(cfg_, **memory, scanner_.get(), clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "withdrawals require persistent storage and finalized verification");

  // Another treasury than the scanner's; the same one in upper case is fine.
  WithdrawalConfig other = cfg_;
  other.Treasury = "0x" + std::string(38, '0') + "7e";
  refused = NewWithdrawer(other, *db_, scanner_.get(), clock_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "withdrawal treasury differs from the deposit verifier");
  other = cfg_;
  other.Treasury = "0x" + base::ToUpperASCII(cfg_.Treasury.substr(2));
  auto upper = NewWithdrawer(other, *db_, scanner_.get(), clock_);
  ASSERT_TRUE(upper.has_value()) << upper.error();
  EXPECT_EQ((*upper)->Configuration().Treasury, cfg_.Treasury);

  // The policy is checked, after the defaults.
  EXPECT_EQ((*upper)->Configuration().DailyGasBudget, 2'000'000'000'000'000'000);
  other = cfg_;
  other.GasLimit = 0;
  EXPECT_EQ(NewWithdrawer(other, *db_, scanner_.get(), clock_).error().message(), "invalid withdrawal policy");

  // A keystore of another wallet.
  other = cfg_;
  other.KeyFile = PrivateFile("other.json", Fixture("anvil0-n13.json"));
  other.PasswordFile = PrivateFile("other-password", "anvil zero\n");
  EXPECT_EQ(NewWithdrawer(other, *db_, scanner_.get(), clock_).error().message(),
            "payout keystore does not match configured payout address");

  // Open jobs of another signer.
  const store::Withdrawal job = Job();
  other = cfg_;
  other.Signer = chain_->Accounts()[3];
  EXPECT_EQ(NewWithdrawer(other, *db_, scanner_.get(), clock_).error().message(),
            "resolve outstanding withdrawals before changing treasury or payout signer");
  EXPECT_EQ(State(job), "queued");
}

}  // namespace
}  // namespace withdrawer_tests
}  // namespace cardora::payments
