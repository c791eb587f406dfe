// Calls to the club's treasury contract and the USDC token on Polygon PoS
// (chain 137), and the events read from them.
//
// Call data is the function's 4-byte selector (Keccak-256 of its signature
// text) and each argument left-padded with zero bytes to a 32-byte word.
// Calls go out as eth_call [{"data","to"}, block tag]. Every answer is
// lower-cased before it is compared or parsed.
//
// What the system relies on of the treasury:
//   USDC()                          a word holding the USDC token's address
//   CHAIN_ID()                      a word holding 137
//   paused()                        the word 0 (running) or 1 (paused)
//   defaultAdmin()                  a word holding the administrator's address
//   hasRole(bytes32,address)        1 when the wallet holds the role
//   maximumWithdrawal()             the largest single withdrawal, USDC units
//   remainingWithdrawalAllowance()  what may still be paid out in the window
//   withdrawalStatus(bytes32)       0 never used, 1 paid, 2 finished unpaid
//   withdraw(bytes32,address,uint256,uint64)
//                                   pays the amount to the recipient before
//                                   the deadline (Unix seconds), emitting a
//                                   USDC Transfer and Withdrawn
//   events Deposited(bytes32 reference, address payer, uint256 amount) and
//          Withdrawn(bytes32 id, address recipient, uint256 amount, address wallet)
// and of the token: balanceOf(address) and the ERC-20 Transfer event.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "chain/address.h"
#include "chain/big_uint.h"
#include "chain/keccak.h"
#include "payments/rpc_pair.h"
#include "store/context.h"

namespace cardora::payments {

inline const base::Error kInvalidTreasuryResponse = base::Error::Fixed("invalid treasury response");
inline const base::Error kTreasuryStateDisagrees = base::Error::Fixed("RPCs disagree on treasury state");
inline const base::Error kTreasuryCodeInvalid = base::Error::Fixed("treasury code is missing or invalid");
inline const base::Error kInvalidTreasuryContractResponse =
    base::Error::Fixed("invalid treasury contract response");
inline const base::Error kUnsupportedChainOrToken =
    base::Error::Fixed("treasury uses an unsupported chain or token");
inline const base::Error kInvalidPauseState = base::Error::Fixed("invalid treasury pause state");
inline const base::Error kTreasuryCodeDisagrees =
    base::Error::Fixed("RPCs disagree on treasury code or pause state");

inline constexpr uint64_t kChainID = 137;
inline constexpr std::string_view kChainIDQuantity = "0x89";
// The USDC token contract (6 decimals).
inline constexpr std::string_view kUSDCToken = chain::kUSDCTokenContract;
inline constexpr int kUSDCDecimals = 6;

// The selectors the contract check sends as fixed text.
inline constexpr std::string_view kUSDCSelector = "0x89a30271";     // USDC()
inline constexpr std::string_view kChainIDSelector = "0x85e1f4d0";  // CHAIN_ID()
inline constexpr std::string_view kPausedSelector = "0x5c975abb";   // paused()

// First topics of the events read.
inline constexpr std::string_view kDepositedTopic =
    "0x87d4c0b5e30d6808bc8a94ba1c4d839b29d664151551a31753387ee9ef48429b";
inline constexpr std::string_view kTransferTopic =
    "0xddf252ad1be2c89b69c2b068fc378daa952ba7f163c4a11628f55a4df523b3ef";
inline constexpr std::string_view kWithdrawnSignature = "Withdrawn(bytes32,address,uint256,address)";
// Keccak-256 of kWithdrawnSignature as "0x" and 64 digits.
std::string WithdrawnTopic();

// The payout wallet's role: Keccak-256 of "PAYOUT_ROLE".
chain::Hash PayoutRole();

// The call data of signature with args, each left-padded to 32 bytes when
// shorter and appended unchanged otherwise, as "0x" and lower-case digits.
std::string DataCall(std::string_view signature, std::span<const std::vector<uint8_t>> args);
// n's big-endian bytes without leading zeros (none for 0).
std::vector<uint8_t> IntWord(uint64_t n);
// The 20 bytes of a "0x" address in either case; chain::kNotAnAddress else.
base::Result<std::vector<uint8_t>> AddressArgument(std::string_view address);
// "0x", 24 zeros and the address's 40 lower-case digits: an address as a
// topic or word. The address must satisfy chain::IsHexAddress.
std::string AddressWord(std::string_view address);

// The parameters of eth_call: [{"data": data, "to": to}, tag].
nlohmann::ordered_json EthCallParams(std::string_view to, std::string_view data, std::string_view tag);

// The treasury's 32-byte answer to signature(args) at block `number`, agreed
// by both endpoints, as a number. kInvalidTreasuryResponse for an answer that
// is not data of 32 bytes; kTreasuryStateDisagrees when the two differ.
base::Result<chain::BigUint> Word(const RPCClients& clients, const store::Context& ctx, std::string_view treasury,
                                  uint64_t number, std::string_view signature,
                                  std::span<const std::vector<uint8_t>> args);

// One endpoint's view of the treasury.
struct ContractState {
  std::string Code;  // the deployed code, lower-case
  bool Paused = false;
  friend bool operator==(const ContractState&, const ContractState&) = default;
};

// The contract check on one endpoint at tag, stopping at the first failure:
// eth_getCode must answer 4 to 262,146 characters of whole-byte data
// (kTreasuryCodeInvalid); USDC(), CHAIN_ID() and paused() must each answer a
// word (kInvalidTreasuryContractResponse); the first the USDC token and the
// second 137 (kUnsupportedChainOrToken); the third 0 or 1
// (kInvalidPauseState).
base::Result<ContractState> ReadContractState(const RPCClient& client, const store::Context& ctx,
                                              std::string_view treasury, std::string_view tag);

// The treasury's pause flag at block `number`, after the contract check on
// both endpoints; kTreasuryCodeDisagrees unless code and flag are equal.
base::Result<bool> Contract(const RPCClients& clients, const store::Context& ctx, std::string_view treasury,
                            uint64_t number);

}  // namespace cardora::payments
