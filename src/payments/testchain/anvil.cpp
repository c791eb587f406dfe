/*
 * Runs a local anvil node as a child process and drives it over JSON-RPC, with helpers that put
 * test contracts on it and call them. Start forks the node, a reader thread picks the port from
 * its output, and the client is then built on that address. The node does not mine by itself:
 * Transact sends, mines a block at the manual clock's time and fetches the receipt. Minting,
 * deployment and the treasury calls all go through it.
 */
#include "payments/testchain/anvil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/abort.h"
#include "base/json.h"
#include "base/random.h"
#include "base/text.h"
#include "chain/hex.h"
#include "payments/treasury_calls.h"

namespace cardora::payments::testchain {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

base::Error Missing(std::string_view what) { return base::Error::New(fmt::format("{} is missing: {}", what, kInstallHint)); }

base::Result<std::string> AnvilBinary() {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(CARDORA_CHAIN_TOOLS) / "node_modules" / "@foundry-rs";
  for (const char* package : {"anvil-linux-amd64", "anvil-linux-arm64"}) {
    const fs::path binary = base / package / "bin" / "anvil";
    if (access(binary.c_str(), X_OK) == 0) return binary.string();
  }
  return base::Fail(Missing(fmt::format("anvil (under {})", base.string())));
}

std::string HexOf(std::span<const uint8_t> bytes) { return base::HexEncode(bytes); }

base::Result<uint64_t> QuantityOf(const nlohmann::json& value) {
  if (!value.is_string()) return base::Fail(kInvalidQuantity);
  return Quantity(value.get<std::string>());
}

}  // namespace

base::Result<nlohmann::json> TestContracts() {
  std::ifstream in(CARDORA_TEST_CONTRACTS);
  if (!in) return base::Fail(Missing(fmt::format("the compiled test contracts ({})", CARDORA_TEST_CONTRACTS)));
  std::stringstream text;
  text << in.rdbuf();
  return base::ParseJSON(text.str());
}

base::Result<std::unique_ptr<Anvil>> Anvil::Start(base::ManualClock& clock) {
  auto binary = AnvilBinary();
  if (!binary) return base::Fail(binary.error());

  std::unique_ptr<Anvil> chain(new Anvil(clock));
  int pipeFDs[2];
  if (pipe2(pipeFDs, O_CLOEXEC) != 0) return base::Fail("anvil: pipe failed");
  const std::string genesis = std::to_string(clock.Now().UnixSeconds());
  // Port 0 lets the system choose a free port, which is why the real one has to be read from the
  // output. With --no-mining a transaction stays pending until Mine is called.
  std::vector<std::string> args = {*binary,      "--port",      "0",       "--host", "127.0.0.1", "--chain-id",
                                   "137",        "--no-mining", "--slots-in-an-epoch", "1",      "--timestamp",
                                   genesis};
  // argv points into the strings of args, so args must stay unchanged until exec. It is built
  // before the fork because allocating memory in the child is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFDs[0]);
    close(pipeFDs[1]);
    return base::Fail("anvil: fork failed");
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl took effect would send no signal; a changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(127);
    dup2(pipeFDs[1], STDOUT_FILENO);
    dup2(pipeFDs[1], STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or the reader would not see end of file when the child
  // exits.
  close(pipeFDs[1]);
  // Once these fields are set, an early return leaves the cleanup to the destructor; before this
  // point the pipe ends are closed by hand.
  chain->pid_ = pid;
  chain->output_ = pipeFDs[0];
  chain->reader_ = std::thread([c = chain.get()] { c->ReadOutput(); });

  {
    // The lock ends with this block, before an early return destroys chain; the destructor joins
    // the reader, which needs mu_ to finish.
    std::unique_lock lock(chain->mu_);
    // ended_ cuts the wait short when the node exits early, for example with 127 after a failed
    // exec. Otherwise the wait gives up after 30 seconds; both cases leave port_ at 0.
    chain->listening_.wait_for(lock, kStartLimit, [&] { return chain->port_ != 0 || chain->ended_; });
    if (chain->port_ == 0) {
      return base::Fail(fmt::format("anvil did not start listening; it printed: {}", chain->log_));
    }
    chain->url_ = fmt::format("http://127.0.0.1:{}/", chain->port_);
  }
  chain->client_ = NewRPC(chain->url_);

  auto accounts = chain->RPC("eth_accounts", nlohmann::ordered_json::array());
  if (!accounts) return base::Fail(accounts.error());
  for (const auto& a : *accounts) chain->accounts_.push_back(base::ToLowerASCII(a.get<std::string>()));
  if (chain->accounts_.size() < 4) return base::Fail("anvil: too few unlocked accounts");
  return chain;
}

void Anvil::ReadOutput() {
  static const RE2 kListening(R"(Listening on 127\.0\.0\.1:(\d+))");
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    if (port_ != 0) continue;  // drained so that anvil never blocks on a full pipe
    pending.append(buffer, static_cast<size_t>(n));
    // The size is tested before appending, so the log can pass 16384 by less than one buffer:
    // 16383 + 4096 = 20479 at most.
    if (log_.size() < 16384) log_.append(buffer, static_cast<size_t>(n));
    int port = 0;
    if (RE2::PartialMatch(pending, kListening, &port) && port > 0 && port < 65536) {
      port_ = static_cast<uint16_t>(port);
      listening_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  ended_ = true;
  listening_.notify_all();
}

// The order matters: ending the child closes the pipe's write end, which gives the reader its end
// of file, so the join returns. Closing output_ before the join would take the descriptor away
// from a running read.
Anvil::~Anvil() {
  client_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) reader_.join();
  if (output_ >= 0) close(output_);
}

base::Result<nlohmann::json> Anvil::RPC(std::string_view method, const nlohmann::ordered_json& params) const {
  auto raw = client_->CallRaw(store::Context(), method, params);
  if (!raw) return base::Fail(raw.error());
  return base::ParseJSON(*raw);
}

// The timestamp applies to the next block only, so it is sent before each evm_mine. Block times
// follow the manual clock: advance it to get a later block.
base::Result<uint64_t> Anvil::Mine() const {
  const int64_t now = clock_.Now().UnixSeconds();
  if (auto r = RPC("evm_setNextBlockTimestamp", nlohmann::ordered_json::array({now})); !r) return base::Fail(r.error());
  if (auto r = RPC("evm_mine", nlohmann::ordered_json::array()); !r) return base::Fail(r.error());
  return LatestNumber();
}

base::Result<uint64_t> Anvil::LatestNumber() const {
  auto n = RPC("eth_blockNumber", nlohmann::ordered_json::array());
  if (!n) return base::Fail(n.error());
  return QuantityOf(*n);
}

// Returns once the node accepts the transaction, which is in no block until Mine runs. An empty to
// leaves the field out, which makes the transaction a contract creation.
base::Result<std::string> Anvil::Send(std::string_view from, std::string_view to, std::string_view data) const {
  nlohmann::ordered_json tx = nlohmann::ordered_json::object();
  tx["from"] = from;
  if (!to.empty()) tx["to"] = to;
  tx["data"] = data;
  auto hash = RPC("eth_sendTransaction", nlohmann::ordered_json::array({tx}));
  if (!hash) return base::Fail(hash.error());
  if (!hash->is_string()) return base::Fail("anvil: eth_sendTransaction answered no hash");
  return hash->get<std::string>();
}

base::Result<nlohmann::json> Anvil::Transact(std::string_view from, std::string_view to,
                                             std::string_view data) const {
  auto hash = Send(from, to, data);
  if (!hash) return base::Fail(hash.error());
  if (auto mined = Mine(); !mined) return base::Fail(mined.error());
  auto receipt = RPC("eth_getTransactionReceipt", nlohmann::ordered_json::array({*hash}));
  if (!receipt) return base::Fail(receipt.error());
  // A receipt that does not exist comes back as null, and a reverted transaction has one with
  // status 0x0; both become errors here.
  if (!receipt->is_object() || receipt->value("status", "") != "0x1") {
    return base::Fail(fmt::format("anvil: transaction {} failed", *hash));
  }
  return receipt;
}

base::Result<std::string> Anvil::Deploy(std::string_view creationCode) const {
  auto receipt = Transact(accounts_[0], "", creationCode);
  if (!receipt) return base::Fail(receipt.error());
  auto address = receipt->find("contractAddress");
  if (address == receipt->end() || !address->is_string()) return base::Fail("anvil: deployment made no contract");
  return base::ToLowerASCII(address->get<std::string>());
}

base::Result<void> Anvil::SetCode(std::string_view address, std::string_view code) const {
  if (auto r = RPC("anvil_setCode", nlohmann::ordered_json::array({address, code})); !r) return base::Fail(r.error());
  return {};
}

base::Result<std::string> Anvil::CallAt(std::string_view to, std::string_view data, std::string_view tag) const {
  return client_->CallText(store::Context(), "eth_call", EthCallParams(to, data, tag));
}

// Big-endian, as the ABI wants: 258 is 0x0102, so word[31] becomes 2, word[30] becomes 1 and the
// other bytes stay 0.
std::vector<uint8_t> Uint256(uint64_t n) {
  std::vector<uint8_t> word(32, 0);
  for (size_t i = 0; i < 8; ++i) word[31 - i] = static_cast<uint8_t>(n >> (8 * i));
  return word;
}

// A bad word aborts the program instead of returning an error, so callers must pass 32 bytes of
// prefixed hex.
std::vector<uint8_t> Bytes32(std::string_view hex) {
  std::vector<uint8_t> word(32, 0);
  if (!HexData(hex, 32) || !chain::DecodeHex(hex.substr(2), word)) base::Abort("testchain: not a 32-byte word");
  return word;
}

// The runtime code goes straight to the fixed address, and no constructor runs. This has to come
// before MintUSDC: a transaction to an address without code succeeds and changes no balance, so
// the mistake would pass unnoticed.
base::Result<void> InstallUSDC(const Anvil& chain) {
  auto contracts = TestContracts();
  if (!contracts) return base::Fail(contracts.error());
  return chain.SetCode(kUSDCToken, (*contracts)["TestUSDC"]["deployedBytecode"].get<std::string>());
}

base::Result<void> MintUSDC(const Anvil& chain, std::string_view to, uint64_t amount) {
  auto address = AddressArgument(to);
  if (!address) return base::Fail(address.error());
  const std::vector<std::vector<uint8_t>> args = {*address, Uint256(amount)};
  auto receipt = chain.Transact(chain.Accounts()[0], kUSDCToken, DataCall("mint(address,uint256)", args));
  if (!receipt) return base::Fail(receipt.error());
  return {};
}

base::Result<uint64_t> USDCBalance(const Anvil& chain, std::string_view owner) {
  auto address = AddressArgument(owner);
  if (!address) return base::Fail(address.error());
  const std::vector<std::vector<uint8_t>> args = {*address};
  auto word = chain.CallAt(kUSDCToken, DataCall("balanceOf(address)", args));
  if (!word) return base::Fail(word.error());
  auto value = chain::BigUint::FromHex(*word);
  // A balance of 2^64 or more is an error rather than a truncated number.
  if (!value || !value->ToUint64()) return base::Fail("testchain: balance is not a 64-bit number");
  return *value->ToUint64();
}

// The result keeps a pointer to chain, so the chain must outlive it.
base::Result<TestTreasury> TestTreasury::Deploy(const Anvil& chain, std::string_view token, uint64_t chainID) {
  auto contracts = TestContracts();
  if (!contracts) return base::Fail(contracts.error());
  auto tokenWord = AddressArgument(token);
  if (!tokenWord) return base::Fail(tokenWord.error());
  std::vector<uint8_t> args(12, 0);
  args.insert(args.end(), tokenWord->begin(), tokenWord->end());
  const auto chainWord = Uint256(chainID);
  args.insert(args.end(), chainWord.begin(), chainWord.end());
  const std::string code = (*contracts)["TestTreasury"]["bytecode"].get<std::string>() + HexOf(args);
  auto address = chain.Deploy(code);
  if (!address) return base::Fail(address.error());
  return TestTreasury(chain, *address);
}

base::Result<void> TestTreasury::Hook(std::string_view signature, std::span<const std::vector<uint8_t>> args) const {
  auto receipt = chain_->Transact(chain_->Accounts()[0], address_, DataCall(signature, args));
  if (!receipt) return base::Fail(receipt.error());
  return {};
}

// Runs three transactions, each in its own block: mint, approve, deposit. The approval names the
// treasury as spender and comes from payer, so payer must be an account the node can sign for. The
// result is the deposit's receipt alone; a failure midway leaves the earlier steps in place.
base::Result<nlohmann::json> TestTreasury::Deposit(std::string_view payer, std::string_view reference,
                                                   uint64_t amount) const {
  if (auto minted = MintUSDC(*chain_, payer, amount); !minted) return base::Fail(minted.error());
  auto self = AddressArgument(address_);
  if (!self) return base::Fail(self.error());
  const std::vector<std::vector<uint8_t>> approve = {*self, Uint256(amount)};
  if (auto r = chain_->Transact(payer, kUSDCToken, DataCall("approve(address,uint256)", approve)); !r) {
    return base::Fail(r.error());
  }
  const std::vector<std::vector<uint8_t>> deposit = {Bytes32(reference), Uint256(amount)};
  return chain_->Transact(payer, address_, DataCall("deposit(bytes32,uint256)", deposit));
}

// A malformed recipient returns an error, but a malformed id aborts in Bytes32. A reverted call
// also comes back as an error, since Transact accepts only status 0x1.
base::Result<nlohmann::json> TestTreasury::Withdraw(std::string_view wallet, std::string_view id,
                                                    std::string_view recipient, uint64_t amount,
                                                    uint64_t deadline) const {
  auto to = AddressArgument(recipient);
  if (!to) return base::Fail(to.error());
  const std::vector<std::vector<uint8_t>> args = {Bytes32(id), *to, Uint256(amount), IntWord(deadline)};
  return chain_->Transact(wallet, address_, DataCall("withdraw(bytes32,address,uint256,uint64)", args));
}

base::Result<void> TestTreasury::GrantPayoutRole(std::string_view wallet) const {
  auto who = AddressArgument(wallet);
  if (!who) return base::Fail(who.error());
  const chain::Hash role = PayoutRole();
  const std::vector<std::vector<uint8_t>> args = {std::vector<uint8_t>(role.begin(), role.end()), *who};
  return Hook("grantRole(bytes32,address)", args);
}

// The whole word is sent, so values other than 0 and 1 reach the contract too.
base::Result<void> TestTreasury::SetPaused(uint64_t word) const {
  const std::vector<std::vector<uint8_t>> args = {Uint256(word)};
  return Hook("setPaused(uint256)", args);
}

// Calls the contract only; the node itself keeps chain id 137.
base::Result<void> TestTreasury::SetChainID(uint64_t word) const {
  const std::vector<std::vector<uint8_t>> args = {Uint256(word)};
  return Hook("setChainId(uint256)", args);
}

base::Result<void> TestTreasury::SetLimits(uint64_t maximum, uint64_t remaining) const {
  const std::vector<std::vector<uint8_t>> args = {Uint256(maximum), Uint256(remaining)};
  return Hook("setLimits(uint256,uint256)", args);
}

base::Result<void> TestTreasury::SetWithdrawalStatus(std::string_view id, uint64_t status) const {
  const std::vector<std::vector<uint8_t>> args = {Bytes32(id), Uint256(status)};
  return Hook("setWithdrawalStatus(bytes32,uint256)", args);
}

base::Result<nlohmann::json> TestTreasury::EmitRaw(std::span<const std::string> topics, std::string_view data) const {
  // emitRaw(bytes32[],bytes): two offsets, then the topic list and the bytes.
  std::vector<uint8_t> bytes((data.size() - 2) / 2);
  if (data.size() < 2 || !chain::DecodeHex(data.substr(2), bytes)) base::Abort("testchain: data is not hex");
  std::vector<uint8_t> encoded;
  auto append = [&](const std::vector<uint8_t>& word) { encoded.insert(encoded.end(), word.begin(), word.end()); };
  // Offsets count from the start of the arguments. The topic list begins after the two offset
  // words, at 64; the bytes begin after its length word and topics, so two topics give 64 + 32 +
  // 64 = 160.
  append(Uint256(64));
  append(Uint256(64 + 32 + 32 * topics.size()));
  append(Uint256(topics.size()));
  for (const auto& t : topics) append(Bytes32(t));
  append(Uint256(bytes.size()));
  encoded.insert(encoded.end(), bytes.begin(), bytes.end());
  // Pads the bytes to a full word: 5 bytes get 27 zeros, while 0 or 32 bytes get none because of
  // the outer % 32.
  encoded.resize(encoded.size() + (32 - bytes.size() % 32) % 32, 0);
  const std::string selector = chain::Selector("emitRaw(bytes32[],bytes)");
  return chain_->Transact(chain_->Accounts()[0], address_, selector + HexOf(encoded));
}

}  // namespace cardora::payments::testchain
