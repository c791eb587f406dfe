// Deposit events and transfer proofs read from a chain endpoint's reply, which
// is outside the club: the deposit record of any checked log and the proofs
// of any checked receipt never crash, and what they accept holds what the
// store is promised. An accepted deposit names the treasury's event, a
// nonzero reference and payer in lower case, and an amount of 1 to 78
// decimal digits without a leading zero that reads back as the log's data. A
// proven deposit is a log of the receipt preceded by a USDC transfer of the
// same amount from its payer to the treasury. The first byte picks the
// treasury among a few addresses.
#include <string>

#include "base/text.h"
#include "chain/big_uint.h"
#include "fuzz/check.h"
#include "payments/chain_types.h"
#include "payments/deposit_event.h"
#include "payments/rpc_client.h"
#include "payments/treasury_calls.h"

using namespace cardora;
using namespace cardora::payments;

namespace {

bool Lower(const std::string& text) { return text == base::ToLowerASCII(text); }

void CheckDeposit(const ChainLog& log, std::string_view treasury) {
  auto deposit = EventDeposit(log, treasury);
  if (!deposit) {
    FUZZ_CHECK(base::Is(deposit.error(), kUnexpectedTreasuryEvent) || base::Is(deposit.error(), kMalformedDepositEvent));
    return;
  }
  FUZZ_CHECK(log.Address == treasury && log.Topics.size() == 3 && log.Topics[0] == kDepositedTopic);
  FUZZ_CHECK(NonzeroHex(deposit->Reference, kWordBytes) && Lower(deposit->Reference));
  FUZZ_CHECK(NonzeroHex(deposit->Payer, kAddressBytes) && Lower(deposit->Payer));
  FUZZ_CHECK(AddressWord(deposit->Payer) == log.Topics[2]);
  const std::string& amount = deposit->Amount;
  FUZZ_CHECK(!amount.empty() && amount.size() <= 78 && amount[0] != '0');
  FUZZ_CHECK(amount.find_first_not_of("0123456789") == std::string::npos);
  FUZZ_CHECK(chain::BigUint::FromDecimal(amount).value() == chain::BigUint::FromHex(log.Data).value());
  FUZZ_CHECK(deposit->TransactionHash == log.TransactionHash && deposit->BlockHash == log.BlockHash);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string treasuries[] = {"0x" + std::string(38, '0') + "7e", "0x" + std::string(40, 'a'),
                                    std::string(kUSDCToken), "0x" + std::string(38, '0') + "01"};
  const std::string& treasury = treasuries[data[0] % 4];
  auto result = DecodeReply(fuzz::AsText(data + 1, size - 1), 1, "eth_fuzz", false);
  if (!result) return 0;

  if (auto logs = DecodeChainLogs(*result)) {
    for (auto& log : *logs) {
      if (log.Normalize()) CheckDeposit(log, treasury);
    }
  }

  if (auto receipt = DecodeTransactionReceipt(*result)) {
    const std::string asked = receipt->TransactionHash;
    if (!ValidateDepositReceipt(*receipt, asked)) return 0;
    const TransferProof proof(*receipt, treasury);
    for (size_t i = 0; i < receipt->Logs.size(); ++i) {
      const ChainLog& log = receipt->Logs[i];
      CheckDeposit(log, treasury);
      if (!proof.Check(log)) continue;
      FUZZ_CHECK(VerifyTransfer(*receipt, treasury, log).has_value());
      FUZZ_CHECK(log.Address == treasury && log.Topics.size() == 3 && log.Topics[0] == kDepositedTopic);
      bool transferred = false;
      for (size_t j = 0; j < i; ++j) {
        const ChainLog& t = receipt->Logs[j];
        transferred = transferred || (t.Address == kUSDCToken && t.Topics.size() == 3 && t.Topics[0] == kTransferTopic &&
                                      t.Topics[1] == log.Topics[2] && t.Topics[2] == AddressWord(treasury) &&
                                      t.Data == log.Data);
      }
      FUZZ_CHECK(transferred);
    }
  }
  return 0;
}
