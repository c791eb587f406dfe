/*
 * Encodes contract calls as hex text and reads treasury state through two RPC endpoints, accepting
 * a value only when both agree. IntWord and AddressArgument produce short byte strings that
 * DataCall pads into words; Word and Contract send the same question for the same block number to
 * each client through RPCPair. Answers are checked for shape and lower-cased before the
 * comparison, so a difference in letter case never counts as a disagreement.
 */
#include "payments/treasury_calls.h"

#include "base/random.h"
#include "base/text.h"
#include "chain/hex.h"

namespace cardora::payments {
namespace {

constexpr std::string_view kEthCall = "eth_call";
constexpr std::string_view kEthGetCode = "eth_getCode";
// The longest code text accepted: "0x" and 131,072 bytes.
constexpr size_t kMaxCodeText = 262'146;

// Fills the word from its last byte backwards: 137 becomes "0x", 62 zeros and "89". The result is
// compared as text with lower-cased answers.
std::string WordText(uint64_t n) {
  std::vector<uint8_t> word(kWordBytes, 0);
  for (size_t i = 0; i < 8; ++i) word[kWordBytes - 1 - i] = static_cast<uint8_t>(n >> (8 * i));
  return "0x" + base::HexEncode(word);
}

}  // namespace

std::string WithdrawnTopic() {
  const chain::Hash hash = chain::Keccak256(kWithdrawnSignature);
  return "0x" + base::HexEncode(hash);
}

chain::Hash PayoutRole() { return chain::Keccak256(std::string_view("PAYOUT_ROLE")); }

std::string DataCall(std::string_view signature, std::span<const std::vector<uint8_t>> args) {
  const chain::Hash hash = chain::Keccak256(signature);
  std::vector<uint8_t> data(hash.begin(), hash.begin() + 4);
  for (const auto& arg : args) {
    // An empty argument, which IntWord gives for 0, becomes a full zero word. One argument of up
    // to 32 bytes makes 36 bytes of data, or 74 characters with "0x".
    if (arg.size() < kWordBytes) data.insert(data.end(), kWordBytes - arg.size(), 0);
    data.insert(data.end(), arg.begin(), arg.end());
  }
  return "0x" + base::HexEncode(data);
}

std::vector<uint8_t> IntWord(uint64_t n) {
  std::vector<uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(n >> shift);
    // Skips zeros only until the first non-zero byte, so 256 gives 01 00 and keeps its last byte.
    if (bytes.empty() && byte == 0) continue;
    bytes.push_back(byte);
  }
  return bytes;
}

base::Result<std::vector<uint8_t>> AddressArgument(std::string_view address) {
  std::vector<uint8_t> bytes(kAddressBytes);
  // The format check runs first, so substr(2) is reached only with text long enough for it.
  if (!chain::IsHexAddress(address) || !chain::DecodeHex(address.substr(2), bytes)) {
    return base::Fail(chain::kNotAnAddress);
  }
  return bytes;
}

std::string AddressWord(std::string_view address) {
  // 24 zeros are the 12 bytes that bring a 20-byte address up to a 32-byte word.
  return "0x" + std::string(24, '0') + base::ToLowerASCII(address.substr(2));
}

nlohmann::ordered_json EthCallParams(std::string_view to, std::string_view data, std::string_view tag) {
  nlohmann::ordered_json call = nlohmann::ordered_json::object();
  call["data"] = data;
  call["to"] = to;
  return nlohmann::ordered_json::array({std::move(call), tag});
}

base::Result<chain::BigUint> Word(const RPCClients& clients, const store::Context& ctx, std::string_view treasury,
                                  uint64_t number, std::string_view signature,
                                  std::span<const std::vector<uint8_t>> args) {
  // Built once, so both endpoints receive identical parameters.
  const nlohmann::ordered_json params = EthCallParams(treasury, DataCall(signature, args), QuantityText(number));
  auto pair = RPCPair(
      [&](const RPCClient& client) -> base::Result<std::string> {
        auto answer = client.CallText(ctx, kEthCall, params);
        if (!answer) return base::Fail(answer.error());
        if (!HexData(*answer, kWordBytes)) return base::Fail(kInvalidTreasuryResponse);
        return base::ToLowerASCII(*answer);
      },
      clients);
  if (!pair) return base::Fail(pair.error());
  if (pair->First != pair->Second) return base::Fail(kTreasuryStateDisagrees);
  return chain::BigUint::FromHex(pair->First);
}

base::Result<ContractState> ReadContractState(const RPCClient& client, const store::Context& ctx,
                                              std::string_view treasury, std::string_view tag) {
  auto code = client.CallText(ctx, kEthGetCode, nlohmann::ordered_json::array({treasury, tag}));
  if (!code) return base::Fail(code.error());
  // The length test comes first so that the prefix and digit checks stay in range. Four characters
  // mean at least one byte of code, so the "0x" answered for an address without code is refused.
  if (code->size() < 4 || code->size() > kMaxCodeText || code->compare(0, 2, "0x") != 0 || code->size() % 2 != 0 ||
      !chain::AllHexDigits(std::string_view(*code).substr(2))) {
    return base::Fail(kTreasuryCodeInvalid);
  }

  std::string answers[3];
  // The order matters: answers[0], [1] and [2] are read below as token, chain id and pause flag.
  const std::string_view selectors[3] = {kUSDCSelector, kChainIDSelector, kPausedSelector};
  for (int i = 0; i < 3; ++i) {
    auto answer = client.CallText(ctx, kEthCall, EthCallParams(treasury, selectors[i], tag));
    if (!answer) return base::Fail(answer.error());
    if (!HexData(*answer, kWordBytes)) return base::Fail(kInvalidTreasuryContractResponse);
    answers[i] = base::ToLowerASCII(*answer);
  }
  // Compares whole words, so an answer with the right low bytes but anything non-zero above them
  // fails.
  if (answers[0] != AddressWord(kUSDCToken) || answers[1] != WordText(kChainID)) {
    return base::Fail(kUnsupportedChainOrToken);
  }
  ContractState state{base::ToLowerASCII(*code), false};
  // A word such as 2 is an error, not a pause, so an unexpected answer is never read as either
  // state.
  if (answers[2] == WordText(1)) {
    state.Paused = true;
  } else if (answers[2] != WordText(0)) {
    return base::Fail(kInvalidPauseState);
  }
  return state;
}

base::Result<bool> Contract(const RPCClients& clients, const store::Context& ctx, std::string_view treasury,
                            uint64_t number) {
  // A fixed block number keeps the endpoints comparable even when one is ahead of the other.
  const std::string tag = QuantityText(number);
  auto pair = RPCPair([&](const RPCClient& client) { return ReadContractState(client, ctx, treasury, tag); },
                      clients);
  if (!pair) return base::Fail(pair.error());
  // Equality covers the code as well as the flag, so two endpoints that both say "running" still
  // fail if their code differs.
  if (pair->First != pair->Second) return base::Fail(kTreasuryCodeDisagrees);
  return pair->First.Paused;
}

}  // namespace cardora::payments
