// The [payments] rules as config's check applies them (with this package's
// rules installed by the test program's main), the records built from the
// settings, a payments file that breaks a rule, and the two availability
// answers.
#include "payments/payment_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/text.h"
#include "config/config_load.h"
#include "config/payment_settings.h"
#include "config/settings_document.h"
#include "payments/money_services.h"
#include "store/test_util.h"

namespace cardora::payments {
namespace {

// Messages name their setting first; this one begins with it.
const std::string kTreasuryMessage =
    "payments.treasury_address must be empty or a nonzero treasury contract address (not the USDC token address)";
// Padding with 38 zeros before two digits makes exactly 40 hexadecimal digits after 0x, the full
// length of an address, and the last byte keeps the value from being the zero address.
const std::string kSettingsTreasury = "0x" + std::string(38, '0') + "7e";
// Differs from the treasury in its last byte, because a payout wallet equal to the treasury is
// itself a refused setting.
const std::string kSettingsWallet = "0x" + std::string(38, '0') + "5a";
// The same address as kSettingsTreasury with its letter in capitals. It must pass as a treasury,
// and must still be recognised as the treasury when it is written as the payout wallet.
const std::string kSettingsTreasuryUpper = "0x" + std::string(38, '0') + "7E";
// Has the right 40 digits, so only the missing prefix can be the reason for its refusal.
const std::string kSettingsTreasuryBare = std::string(38, '0') + "7e";
const std::string kZeroAddress = "0x" + std::string(40, '0');

// Deposits on two loopback endpoints.
config::PaymentSettings DepositSettings() {
  // Fills in just what the deposit rules need and leaves the rest at its defaults. The result is
  // valid as it stands, so a table row that changes one setting is refused for that setting.
  config::PaymentSettings s;
  s.TreasuryAddress = kSettingsTreasury;
  s.DepositsEnabled = true;
  s.RPCURLs = {"http://127.0.0.1:8545", "http://localhost:8545"};
  // Must not be 0, which the scanner rules refuse as a missing deployment start block; the scanner
  // test also expects to read this 7 back.
  s.DepositStartBlock = 7;
  return s;
}

// Runs one change per row and compares the whole message. A row therefore fixes not only that the
// section is refused but also which rule speaks first when several are broken, so reordering the
// checks can fail rows whose rules have not changed.
TEST(PaymentSettingsTest, CheckTable) {
  // Shared by the rows just outside the range on either side, 101 and -1.
  const std::string requests = "payments.withdrawal_requests_per_day must be 1..100";
  using Change = std::function<void(config::PaymentSettings&)>;
  // Builds a change that writes a payout wallet first and then applies the given one. A written
  // wallet is enough to bring in the withdrawal rules while withdrawals are still off: 101
  // requests is refused with it, and accepted without it in the last row.
  auto wallet = [](Change more) {
    // The inner change is captured by copy because the parameter is gone once the outer lambda
    // returns.
    return [more](config::PaymentSettings& s) {
      // Set before the inner change runs, so that a row can still replace it, as the one that uses
      // the treasury as payout wallet does.
      s.PayoutWalletAddress = kSettingsWallet;
      more(s);
    };
  };
  struct Case {
    std::string name;
    bool fromEmpty;  // start from an empty section, else DepositSettings()
    Change change;
    std::string want;  // empty: valid
  } cases[] = {
      {"an empty section", true, [](auto&) {}, ""},
      {"deposits_enabled alone", true, [](auto& s) { s.DepositsEnabled = true; }, kTreasuryMessage},
      // Withdrawals asked for with no treasury written: the payout's rules
      // name the first key to write.
      {"withdrawals_enabled alone", true, [](auto& s) { s.WithdrawalsEnabled = true; },
       "payments.treasury_address: invalid withdrawal policy"},
      {"withdrawals with endpoints and no treasury", true,
       [](auto& s) {
         // Valid endpoints and a start block do not alter the answer: with no treasury text the
         // withdrawal policy speaks, not the treasury format rule.
         s.WithdrawalsEnabled = true;
         s.RPCURLs = {"http://127.0.0.1:8545", "http://localhost:8545"};
         s.DepositStartBlock = 7;
       },
       "payments.treasury_address: invalid withdrawal policy"},
      {"rpc_urls alone", true, [](auto& s) { s.RPCURLs = {"https://a.example/"}; }, kTreasuryMessage},
      {"a payout wallet alone", true, [](auto& s) { s.PayoutWalletAddress = kSettingsWallet; },
       "payments.treasury_address: invalid withdrawal policy"},
      {"withdrawals with a treasury written wrong", true,
       [](auto& s) {
         // Here the treasury is written but malformed, so the format message comes before the
         // withdrawal policy, unlike the rows that leave it out.
         s.WithdrawalsEnabled = true;
         s.TreasuryAddress = "0x7e";
       },
       kTreasuryMessage},
      {"withdrawals with the treasury written", true,
       [](auto& s) {
         // With the treasury, endpoints and start block all in place, the next missing key is the
         // payout wallet, and the message moves on to it.
         s.WithdrawalsEnabled = true;
         s.TreasuryAddress = kSettingsTreasury;
         s.RPCURLs = {"http://127.0.0.1:8545", "http://localhost:8545"};
         s.DepositStartBlock = 7;
       },
       "payments.payout_wallet_address: invalid withdrawal policy"},
      {"deposits on loopback", false, [](auto&) {}, ""},
      {"the treasury in capitals", false, [](auto& s) { s.TreasuryAddress = kSettingsTreasuryUpper; }, ""},
      {"a treasury without 0x", false, [](auto& s) { s.TreasuryAddress = kSettingsTreasuryBare; }, kTreasuryMessage},
      {"a treasury of 40 digits without 0x", false,
       [](auto& s) { s.TreasuryAddress = "3c499c542cef5e3811e1192ce70d8cc03d5c3359"; }, kTreasuryMessage},
      {"a zero treasury", false, [](auto& s) { s.TreasuryAddress = kZeroAddress; }, kTreasuryMessage},
      {"a short treasury", false, [](auto& s) { s.TreasuryAddress = "0x7e"; }, kTreasuryMessage},
      {"the token as treasury", false,
       [](auto& s) { s.TreasuryAddress = "0x3c499c542cef5e3811e1192ce70d8cc03d5c3359"; }, kTreasuryMessage},
      {"the token in its checksum case", false,
       [](auto& s) { s.TreasuryAddress = "0x3c499c542cEF5E3811e1192ce70d8cC03d5c3359"; }, kTreasuryMessage},
      {"the token in capitals", false,
       [](auto& s) { s.TreasuryAddress = "0x3C499C542CEF5E3811E1192CE70D8CC03D5C3359"; }, kTreasuryMessage},
      {"a treasury alone", true, [](auto& s) { s.TreasuryAddress = kSettingsTreasury; }, ""},
      {"one endpoint", false, [](auto& s) { s.RPCURLs.pop_back(); },
       "payments.rpc_urls: deposit scanner requires exactly two independent RPC endpoints"},
      {"endpoints without deposits", false,
       [](auto& s) {
         // The two endpoints from DepositSettings() stay written, and they alone keep the scanner
         // rules in force with deposits off. The start block of 0 is then what gets refused.
         s.DepositsEnabled = false;
         s.DepositStartBlock = 0;
       },
       "payments.deposit_start_block: deposit scanner requires a treasury address and deployment start block"},
      {"plain http to a remote host", false, [](auto& s) { s.RPCURLs[1] = "http://rpc.example/"; },
       "payments.rpc_urls: deposit RPC endpoints require HTTPS (except loopback)"},
      {"a scan interval of 2 minutes", false, [](auto& s) { s.ScanInterval = std::chrono::minutes(2); },
       "payments.scan_interval: deposit scanner interval must be 1s..1m and batch size 1..2000 blocks"},
      {"a batch of 2001 blocks", false, [](auto& s) { s.ScanBatchBlocks = 2001; },
       "payments.scan_batch_blocks: deposit scanner interval must be 1s..1m and batch size 1..2000 blocks"},
      {"withdrawals need the endpoints too", true,
       [](auto& s) {
         // A treasury alone is valid, but asking for withdrawals brings in the scanner rules. The
         // endpoints and the payout wallet are missing too, yet the start block is named first.
         s.TreasuryAddress = kSettingsTreasury;
         s.WithdrawalsEnabled = true;
       },
       "payments.deposit_start_block: deposit scanner requires a treasury address and deployment start block"},
      {"requests 0 mean 5", false, wallet([](auto& s) { s.WithdrawalRequestsPerDay = 0; }), ""},
      {"requests 100", false, wallet([](auto& s) { s.WithdrawalRequestsPerDay = 100; }), ""},
      {"requests 101", false, wallet([](auto& s) { s.WithdrawalRequestsPerDay = 101; }), requests},
      {"requests -1", false, wallet([](auto& s) { s.WithdrawalRequestsPerDay = -1; }), requests},
      {"a minimum with 7 decimals", false, wallet([](auto& s) { s.WithdrawalMinimumUSDC = "1.0000001"; }),
       "payments.withdrawal_minimum_usdc: invalid payments.withdrawal_minimum_usdc"},
      {"a minimum with 6 decimals", false, wallet([](auto& s) { s.WithdrawalMinimumUSDC = "1.000001"; }), ""},
      {"a maximum with a sign", false, wallet([](auto& s) { s.WithdrawalMaximumUSDC = "-5"; }),
       "payments.withdrawal_maximum_usdc: invalid payments.withdrawal_maximum_usdc"},
      {"a fee with 10 decimals", false, wallet([](auto& s) { s.PayoutMaxFeeGwei = "0.0000000001"; }),
       "payments.payout_max_fee_gwei: invalid payments.payout_max_fee_gwei"},
      {"a budget of zero", false, wallet([](auto& s) { s.PayoutDailyGasBudgetPOL = "0"; }),
       "payments.payout_daily_gas_budget_pol: invalid payments.payout_daily_gas_budget_pol"},
      {"the minimum is converted first", false, wallet([](auto& s) {
         // Three settings are wrong at once. Naming the minimum shows that it is converted before
         // the maximum, and that both come before the request limit.
         s.WithdrawalMinimumUSDC = "x";
         s.WithdrawalMaximumUSDC = "y";
         s.WithdrawalRequestsPerDay = 101;
       }),
       "payments.withdrawal_minimum_usdc: invalid payments.withdrawal_minimum_usdc"},
      {"the amounts before the request limit", false, wallet([](auto& s) {
         // Written finer than one wei, the 18th decimal of POL, so the conversion fails. The
         // request limit is broken as well, which shows that all the amounts are converted before
         // it is looked at.
         s.PayoutDailyGasBudgetPOL = "2.0000000000000000001";
         s.WithdrawalRequestsPerDay = 101;
       }),
       "payments.payout_daily_gas_budget_pol: invalid payments.payout_daily_gas_budget_pol"},
      // The payout worker's own rules, each naming the setting it is about.
      {"withdrawals without a payout wallet", false, [](auto& s) { s.WithdrawalsEnabled = true; },
       "payments.payout_wallet_address: invalid withdrawal policy"},
      {"the treasury as payout wallet", false, wallet([](auto& s) { s.PayoutWalletAddress = kSettingsTreasuryUpper; }),
       "payments.payout_wallet_address: invalid withdrawal policy"},
      {"a minimum above the maximum", false, wallet([](auto& s) {
         // Both amounts convert without trouble, to 20,000,000 and 10,000,000 units, so the
         // refusal comes from comparing them. That is why the message speaks of the policy and not
         // of an invalid setting.
         s.WithdrawalMinimumUSDC = "20";
         s.WithdrawalMaximumUSDC = "10";
       }),
       "payments.withdrawal_minimum_usdc: invalid withdrawal policy"},
      {"a gas limit of 20,999", false, wallet([](auto& s) { s.PayoutGasLimit = 20'999; }),
       "payments.payout_gas_limit: invalid withdrawal policy"},
      {"a validity of a day", false, wallet([](auto& s) { s.PayoutValidity = std::chrono::hours(24); }),
       "payments.payout_validity: invalid withdrawal policy"},
      {"enabled without a keystore", false, wallet([](auto& s) { s.WithdrawalsEnabled = true; }),
       "payments.payout_keystore_file: enabled withdrawals require payout keystore and password files"},
      {"enabled without a password file", false, wallet([](auto& s) {
         // The row before this one lacks both files and is told about the keystore; with the
         // keystore written, the password file is named instead.
         s.WithdrawalsEnabled = true;
         s.PayoutKeystoreFile = "/keys/payout.json";
       }),
       "payments.payout_password_file: enabled withdrawals require payout keystore and password files"},
      {"withdrawal settings unchecked without withdrawals", false, [](auto& s) { s.WithdrawalRequestsPerDay = 101; },
       ""},
  };
  // The row's name goes into the failure text, as it is the only thing that tells the rows apart.
  for (const auto& c : cases) {
    // Built anew for each row, so one row's change cannot leak into the next.
    config::PaymentSettings s = c.fromEmpty ? config::PaymentSettings{} : DepositSettings();
    c.change(s);
    auto got = config::checkPaymentSettings(s);
    if (c.want.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not read
      // from a result that holds a value.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error();
    } else {
      // Stops the test when a bad section is accepted, since there would be no error to read on
      // the next line. The rows after it are then not run.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.want) << c.name;
    }
  }
}

// Converts twice from one settings object: first with the amounts, limits and validity unwritten,
// to pin the defaults, then with each of them written, to pin the scaling into chain units.
TEST(PaymentSettingsTest, WithdrawalConfigDefaultsAndConversions) {
  config::PaymentSettings s = DepositSettings();
  s.WithdrawalsEnabled = true;
  // Upper-casing turns the prefix into 0X as well, so its two characters are put back and only the
  // digits stay in capitals.
  s.PayoutWalletAddress = base::ToUpperASCII(kSettingsWallet).replace(0, 2, "0x");
  s.PayoutKeystoreFile = "/keys/payout.json";
  s.PayoutPasswordFile = "/keys/payout.pass";
  auto cfg = withdrawalConfig(s);
  // Must hold before anything is read through cfg.
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_TRUE(cfg->Enabled);
  EXPECT_EQ(cfg->Treasury, kSettingsTreasury);
  EXPECT_EQ(cfg->Signer, s.PayoutWalletAddress);  // as written; callers lower-case
  EXPECT_EQ(cfg->KeyFile, "/keys/payout.json");
  EXPECT_EQ(cfg->PasswordFile, "/keys/payout.pass");
  // USDC has six decimals, so this default is 1 USDC and the maximum below is 10,000 USDC.
  EXPECT_EQ(cfg->Minimum, 1'000'000);
  EXPECT_EQ(cfg->Maximum, 10'000'000'000);
  // MaxFee is optional, and reading it while empty would be undefined, so its presence is asserted
  // before its value is compared.
  ASSERT_TRUE(cfg->MaxFee.has_value());
  // 300 gwei at 1,000,000,000 wei each. It is compared as decimal text because MaxFee is a big
  // integer and not a built-in one.
  EXPECT_EQ(cfg->MaxFee->ToDecimal(), "300000000000");
  EXPECT_EQ(cfg->GasLimit, 300'000u);
  EXPECT_EQ(cfg->Validity, std::chrono::minutes(30));
  // 2 POL in wei, at 18 decimals. This still fits a signed 64-bit integer, whose limit is about
  // 9.22 POL.
  EXPECT_EQ(cfg->DailyGasBudget, 2'000'000'000'000'000'000);
  // An unwritten limit gives 5, the same meaning that the check table gives to a written 0.
  EXPECT_EQ(cfg->RequestsPerDay, 5);

  // Fractions must scale exactly: 2.5 times 1,000,000 is 2,500,000 units.
  s.WithdrawalMinimumUSDC = "2.5";
  s.WithdrawalMaximumUSDC = "500";
  // 30.5 gwei becomes 30,500,000,000 wei, so the fraction must not be cut off before scaling.
  s.PayoutMaxFeeGwei = "30.5";
  s.PayoutGasLimit = 90'000;
  s.PayoutValidity = std::chrono::minutes(10);
  // A quarter of 10^18 wei, which is 250,000,000,000,000,000.
  s.PayoutDailyGasBudgetPOL = "0.25";
  s.WithdrawalRequestsPerDay = 9;
  // Assigned over the first result, so the expectations below read only the second conversion.
  cfg = withdrawalConfig(s);
  ASSERT_TRUE(cfg.has_value()) << cfg.error();
  EXPECT_EQ(cfg->Minimum, 2'500'000);
  EXPECT_EQ(cfg->Maximum, 500'000'000);
  EXPECT_EQ(cfg->MaxFee->ToDecimal(), "30500000000");
  EXPECT_EQ(cfg->GasLimit, 90'000u);
  EXPECT_EQ(cfg->Validity, std::chrono::minutes(10));
  EXPECT_EQ(cfg->DailyGasBudget, 250'000'000'000'000'000);
  EXPECT_EQ(cfg->RequestsPerDay, 9);
}

// Unwritten scan settings become 5 seconds and 100 blocks, both inside the ranges the check
// accepts, 1 second to 1 minute and 1 to 2000 blocks. Written ones must pass through unchanged.
TEST(PaymentSettingsTest, ScannerConfigDefaults) {
  config::PaymentSettings s = DepositSettings();
  Config cfg = scannerConfig(s);
  EXPECT_EQ(cfg.Treasury, kSettingsTreasury);
  EXPECT_EQ(cfg.RPCURLs, s.RPCURLs);
  EXPECT_EQ(cfg.StartBlock, 7u);
  EXPECT_EQ(cfg.PollInterval, std::chrono::seconds(5));
  EXPECT_EQ(cfg.BatchBlocks, 100u);
  s.ScanInterval = std::chrono::seconds(12);
  s.ScanBatchBlocks = 25;
  cfg = scannerConfig(s);
  EXPECT_EQ(cfg.PollInterval, std::chrono::seconds(12));
  EXPECT_EQ(cfg.BatchBlocks, 25u);
}

// Writes three files in turn to the same path. Opening an output stream empties the file first, so
// a load sees only the latest text.
TEST(PaymentSettingsTest, ABadPaymentsFileFailsLoading) {
  store::testing::TempDir dir;
  const std::string path = dir.File("payments.toml");
  {
    // The inner scope closes the stream, and so flushes it, before the file is read.
    std::ofstream out(path);
    out << "[payments]\ntreasury_address = \"" << kSettingsTreasury
        << "\"\ndeposits_enabled = true\nrpc_urls = [\"http://127.0.0.1:8545\", \"http://localhost:8545\"]\n"
           "deposit_start_block = 7\npayout_wallet_address = \""
        << kSettingsWallet << "\"\nwithdrawal_requests_per_day = 101\n";
  }
  // The file's errors name it.
  auto loaded = config::readPaymentConfiguration(path);
  // The written wallet brings in the withdrawal rules although the file never enables withdrawals,
  // so the 101 requests are refused.
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "config: " + path + ": payments.withdrawal_requests_per_day must be 1..100");

  // The temporary stream is destroyed at the end of this statement, so the text is on file before
  // the next line reads it.
  std::ofstream(path) << "[payments]\ndeposits_enabled = true\n";
  loaded = config::readPaymentConfiguration(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "config: " + path + ": " + kTreasuryMessage);

  // An empty section is valid in a file too, as it is in the check table.
  std::ofstream(path) << "[payments]\n";
  loaded = config::readPaymentConfiguration(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
}

// The split set names payments.toml and the setting for the payout
// worker's rules too, as the configuration check and the first start report
// them.
TEST(PaymentSettingsTest, TheSplitSetNamesPaymentsToml) {
  // A valid deposit section that ends in a newline, with [payments] as its last table. A row can
  // therefore append keys and have them land in that table.
  const std::string section = "[payments]\ntreasury_address = \"" + kSettingsTreasury +
                              "\"\ndeposits_enabled = true\nrpc_urls = [\"http://127.0.0.1:8545\", "
                              "\"http://localhost:8545\"]\ndeposit_start_block = 7\n";
  struct Case {
    std::string name, payments, want;  // want after "config: <dir>/payments.toml: "
  } cases[] = {
      {"withdrawals without a payout wallet", section + "withdrawals_enabled = true\n",
       "payments.payout_wallet_address: invalid withdrawal policy"},
      {"one endpoint",
       "[payments]\ntreasury_address = \"" + kSettingsTreasury +
           "\"\ndeposits_enabled = true\nrpc_urls = [\"http://127.0.0.1:8545\"]\n"
           "deposit_start_block = 7\n",
       "payments.rpc_urls: deposit scanner requires exactly two independent RPC endpoints"},
      {"a request limit",
       section + "payout_wallet_address = \"" + kSettingsWallet + "\"\nwithdrawal_requests_per_day = 101\n",
       "payments.withdrawal_requests_per_day must be 1..100"},
      {"a keystore without its password",
       section + "payout_wallet_address = \"" + kSettingsWallet +
           "\"\nwithdrawals_enabled = true\npayout_keystore_file = \"/k.json\"\n",
       "payments.payout_password_file: enabled withdrawals require payout keystore and password files"},
  };
  // A new directory per row keeps one row's three files away from the next.
  for (const auto& c : cases) {
    store::testing::TempDir dir;
    std::ofstream(dir.File("server.toml")) << "addr = \"127.0.0.1:9100\"\n";
    // The tournaments key must stand above the [provisioning] header, because in TOML a key after
    // a header belongs to that table.
    std::ofstream(dir.File("games.toml")) << "tournaments = []\n[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n";
    std::ofstream(dir.File("payments.toml")) << c.payments;
    // Only server.toml is passed, yet the error must name payments.toml, so the load has to find
    // the files beside it by itself.
    auto loaded = config::Load(dir.File("server.toml"));
    ASSERT_FALSE(loaded.has_value()) << c.name;
    EXPECT_EQ(loaded.error().message(), "config: " + dir.File("payments.toml") + ": " + c.want) << c.name;
  }
}

// Pins the order of the reasons: a disabled service says so even while stopping, an enabled one
// that is stopping or not attached is unavailable, and only then does the attached part's own
// answer show through.
TEST(MoneyServicesTest, AvailabilityTable) {
  // Also given to rows that attach no scanner, where it is never used.
  const Status readyScanner{true, "ready", 10, 9, base::Time::Unix(1'800'000'000), 0, ""};
  // Not ready for a reason of its own, which must reach the caller word for word and must leave
  // the withdrawal answer untouched.
  const Status pausedScanner{false, "treasury_paused", 10, 9, base::Time::Unix(1'800'000'000), 0, ""};
  const Availability readyWorker{true, "ready"};
  struct Case {
    std::string name;
    bool deposits, withdrawals, stopping, scanner, worker;
    Status scannerStatus;
    Availability wantDeposits, wantWithdrawals;
  } cases[] = {
      {"an empty section", false, false, false, false, false, readyScanner,
       {false, "scanner_disabled"}, {false, "withdrawals_disabled"}},
      {"disabled even with both running", false, false, false, true, true, readyScanner,
       {false, "scanner_disabled"}, {false, "withdrawals_disabled"}},
      {"enabled, nothing runs", true, true, false, false, false, readyScanner,
       {false, "scanner_unavailable"}, {false, "withdrawals_unavailable"}},
      {"both ready", true, true, false, true, true, readyScanner, {true, "ready"}, {true, "ready"}},
      {"the scanner's own reason", true, true, false, true, true, pausedScanner,
       {false, "treasury_paused"}, {true, "ready"}},
      {"stopping with both running", true, true, true, true, true, readyScanner,
       {false, "scanner_unavailable"}, {false, "withdrawals_unavailable"}},
      {"stopping and disabled", false, false, true, true, true, readyScanner,
       {false, "scanner_disabled"}, {false, "withdrawals_disabled"}},
  };
  for (const auto& c : cases) {
    config::PaymentSettings s;
    s.DepositsEnabled = c.deposits;
    s.WithdrawalsEnabled = c.withdrawals;
    // A local declared before the services object, because the callback below refers to it and it
    // must outlive that object.
    const bool stopping = c.stopping;
    MoneyServices services(s, [&stopping] { return stopping; });
    // Attached only where the row says so, since a missing scanner is a case of its own. The
    // callback holds its own copy of the status.
    if (c.scanner) services.AttachScanner([status = c.scannerStatus] { return status; });
    if (c.worker) services.AttachWithdrawals([=] { return readyWorker; });
    EXPECT_EQ(services.DepositAvailability(), c.wantDeposits) << c.name;
    EXPECT_EQ(services.WithdrawalAvailability(), c.wantWithdrawals) << c.name;
    // Depends on attachment alone: a status is present even in the rows that are stopping or
    // disabled.
    EXPECT_EQ(services.ScannerStatus().has_value(), c.scanner) << c.name;
  }
}

}  // namespace
}  // namespace cardora::payments
