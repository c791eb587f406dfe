// The test chain: a local anvil node on a loopback port, with chain id 137,
// blocks mined only when a test asks (Mine), block times taken from the
// test's ManualClock, and a "finalized" head two blocks below the latest.
// Our test contracts (src/payments/testdata/*.sol, compiled into the build
// tree by solcjs) give it a USDC token at the real token's address and a
// treasury with every function and event the payment code relies on.
//
// The tools come from scripts/install-chain-tools; when one is missing,
// Start fails with a message that names that script (a chain test fails, it
// never skips).
//
// Start from the thread that stops the chain: anvil is told to die with it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "payments/rpc_client.h"

namespace cardora::payments::testchain {

// The line a missing tool is reported with.
inline constexpr std::string_view kInstallHint = "run scripts/install-chain-tools";

// The compiled test contracts: name -> {"bytecode", "deployedBytecode"}.
base::Result<nlohmann::json> TestContracts();

class Anvil {
 public:
  static base::Result<std::unique_ptr<Anvil>> Start(base::ManualClock& clock);
  // Stops anvil by its pid and waits for it.
  ~Anvil();
  Anvil(const Anvil&) = delete;
  Anvil& operator=(const Anvil&) = delete;

  // "http://127.0.0.1:<port>/".
  const std::string& URL() const { return url_; }
  uint16_t Port() const { return port_; }
  // A client of the fixture's own, for set-up and inspection.
  const RPCClient& Client() const { return *client_; }
  // The node's unlocked accounts, lower-case; [0] deploys the contracts.
  const std::vector<std::string>& Accounts() const { return accounts_; }

  // One request; the result (null allowed).
  base::Result<nlohmann::json> RPC(std::string_view method, const nlohmann::ordered_json& params) const;
  // Mines one block stamped with the clock's time; its number.
  base::Result<uint64_t> Mine() const;
  base::Result<uint64_t> LatestNumber() const;
  // Sends a transaction from an unlocked account (not yet mined); its hash.
  base::Result<std::string> Send(std::string_view from, std::string_view to, std::string_view data) const;
  // Send, Mine, and the receipt, which must show success.
  base::Result<nlohmann::json> Transact(std::string_view from, std::string_view to, std::string_view data) const;
  // Deploys creation code from Accounts()[0] and mines it; the address.
  base::Result<std::string> Deploy(std::string_view creationCode) const;
  base::Result<void> SetCode(std::string_view address, std::string_view code) const;
  // eth_call at "latest".
  base::Result<std::string> CallAt(std::string_view to, std::string_view data, std::string_view tag = "latest") const;

 private:
  Anvil(base::ManualClock& clock) : clock_(clock) {}
  void ReadOutput();

  base::ManualClock& clock_;
  int pid_ = -1;
  int output_ = -1;  // anvil's stdout and stderr
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable listening_;
  uint16_t port_ = 0;
  bool ended_ = false;
  std::string log_;  // what anvil printed before it listened

  std::string url_;
  std::shared_ptr<RPCClient> client_;
  std::vector<std::string> accounts_;
};

// 32-byte ABI words.
std::vector<uint8_t> Uint256(uint64_t n);
std::vector<uint8_t> Bytes32(std::string_view hex);  // "0x" and 64 digits

// The test USDC's code put at the token's address; anyone may mint.
base::Result<void> InstallUSDC(const Anvil& chain);
base::Result<void> MintUSDC(const Anvil& chain, std::string_view to, uint64_t amount);
// balanceOf(owner) at "latest".
base::Result<uint64_t> USDCBalance(const Anvil& chain, std::string_view owner);

// A test treasury deployed by Accounts()[0], which is its default admin.
class TestTreasury {
 public:
  static base::Result<TestTreasury> Deploy(const Anvil& chain, std::string_view token, uint64_t chainID);
  const std::string& Address() const { return address_; }

  // mint, approve and deposit by payer; the deposit's receipt.
  base::Result<nlohmann::json> Deposit(std::string_view payer, std::string_view reference, uint64_t amount) const;
  // withdraw(...) sent by wallet; the receipt.
  base::Result<nlohmann::json> Withdraw(std::string_view wallet, std::string_view id, std::string_view recipient,
                                        uint64_t amount, uint64_t deadline) const;
  base::Result<void> GrantPayoutRole(std::string_view wallet) const;
  // The raw word paused() answers (0, 1 or anything).
  base::Result<void> SetPaused(uint64_t word) const;
  base::Result<void> SetChainID(uint64_t word) const;
  base::Result<void> SetLimits(uint64_t maximum, uint64_t remaining) const;
  base::Result<void> SetWithdrawalStatus(std::string_view id, uint64_t status) const;
  // A log with these topics (at most 4) and data, from the treasury.
  base::Result<nlohmann::json> EmitRaw(std::span<const std::string> topics, std::string_view data) const;

 private:
  TestTreasury(const Anvil& chain, std::string address) : chain_(&chain), address_(std::move(address)) {}
  base::Result<void> Hook(std::string_view signature, std::span<const std::vector<uint8_t>> args) const;

  const Anvil* chain_;
  std::string address_;
};

}  // namespace cardora::payments::testchain
