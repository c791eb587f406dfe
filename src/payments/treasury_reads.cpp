/*
 * Answers questions about the treasury by asking two RPC endpoints and accepting only what both
 * say. Each public read opens its own pair of clients from the validated configuration, and the
 * first error ends it. The audit picks a finalized block, reads the balance there and then
 * confirms that the block is still the same. The funding proof runs that audit first to learn the
 * finalized head, then fetches the receipt and judges its logs. The inspection works at the latest
 * block instead and compares two complete answers.
 */
#include "payments/treasury_reads.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "chain/big_uint.h"
#include "chain/hex.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

constexpr std::string_view kEthChainId = "eth_chainId";
// Header times beyond this many Unix seconds are kept at it (still the
// future for any clock).
constexpr uint64_t kAuditLatestTimestamp = 1'000'000'000'000;

struct OneShot {
  RPCClients clients;
  std::string treasury;  // lower-case
};

// The validated configuration's own two clients.
base::Result<OneShot> OpenOneShot(const Config& cfg) {
  // Validation comes first because the two indexes below need both URLs to be present. The
  // treasury is put in lower case so that it can be compared directly with log addresses.
  if (auto ok = cfg.Validate(); !ok) return base::Fail(ok.error());
  OneShot shot;
  shot.clients.First = NewRPC(cfg.RPCURLs[0]);
  shot.clients.Second = NewRPC(cfg.RPCURLs[1]);
  shot.treasury = base::ToLowerASCII(cfg.Treasury);
  return shot;
}

// balanceOf(owner) of the USDC token at tag.
nlohmann::ordered_json BalanceOfParams(std::string_view owner, std::string_view tag) {
  // The owner must be a well-formed address, since value() is taken from the parsed argument.
  // Callers pass the treasury of a validated configuration.
  const std::array<std::vector<uint8_t>, 1> args{AddressArgument(owner).value()};
  return EthCallParams(kUSDCToken, DataCall("balanceOf(address)", args), tag);
}

// "0x" and one or more hexadecimal digits.
bool HexNumber(std::string_view text) {
  // Looser than HexData with kWordBytes, as any number of digits will do. The audit uses it to
  // tell an answer that is no number, such as 0xzz, from a short one such as 0xf4240.
  return text.size() > 2 && text.starts_with("0x") && chain::AllHexDigits(text.substr(2));
}

base::Time BlockTime(uint64_t seconds) {
  // Without the limit the cast could turn a huge time negative: UINT64_MAX would become -1, a
  // moment in 1970, and no longer the future.
  return base::Time::Unix(static_cast<int64_t>(std::min(seconds, kAuditLatestTimestamp)));
}

// One endpoint's answer to eth_call at tag.
base::Result<std::string> CallAt(const RPCClient& client, const store::Context& ctx, std::string_view to,
                                 std::string_view data, std::string_view tag) {
  return client.CallText(ctx, "eth_call", EthCallParams(to, data, tag));
}

base::Result<TreasuryInspection> InspectOne(const RPCClient& client, const store::Context& ctx,
                                            const std::string& treasury) {
  // Each call resolves "latest" for itself, so a balance that changes between the two endpoints'
  // reads shows up as a disagreement.
  constexpr std::string_view kLatest = "latest";
  auto id = client.CallText(ctx, kEthChainId, nlohmann::ordered_json::array());
  if (!id) return base::Fail(id.error());
  if (*id != kChainIDQuantity) return base::Fail(kUnsupportedTreasuryChain);

  auto asset = CallAt(client, ctx, treasury, kUSDCSelector, kLatest);
  if (!asset) return base::Fail(asset.error());
  if (!base::EqualFoldASCII(*asset, AddressWord(kUSDCToken))) return base::Fail(kUnsupportedTreasuryAsset);

  // The answer has 66 characters: 0x, 24 zeros and 40 address digits starting at offset 26.
  // HexData is tested first because it settles the length that compare and substr depend on.
  auto admin = CallAt(client, ctx, treasury, DataCall("defaultAdmin()", {}), kLatest);
  if (!admin) return base::Fail(admin.error());
  // A word: 12 zero bytes, then a nonzero address.
  if (!HexData(*admin, kWordBytes) || admin->compare(2, 24, std::string(24, '0')) != 0 ||
      !NonzeroHex("0x" + admin->substr(26), kAddressBytes)) {
    return base::Fail(kInvalidTreasuryAdmin);
  }

  auto balance = client.CallText(ctx, "eth_call", BalanceOfParams(treasury, kLatest));
  if (!balance) return base::Fail(balance.error());
  // A full word is required, so 0x2bc is refused although it is a readable number.
  if (!HexData(*balance, kWordBytes)) return base::Fail(kInvalidTreasuryBalance);
  auto units = chain::BigUint::FromHex(*balance);
  if (!units) return base::Fail(kInvalidTreasuryBalance);
  return TreasuryInspection{"0x" + base::ToLowerASCII(admin->substr(26)), units->ToDecimal()};
}

}  // namespace

nlohmann::ordered_json TreasuryAuditBalance::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["treasuryUnits"] = Balance;
  j["block"] = Block;
  j["blockHash"] = Hash;
  j["blockTime"] = base::FormatRFC3339(Timestamp);
  return j;
}

base::Result<TreasuryAuditBalance> ReadTreasuryAudit(const store::Context& ctx, const Config& cfg,
                                                     uint64_t checkpoint, const base::Clock& clock) {
  auto shot = OpenOneShot(cfg);
  if (!shot) return base::Fail(shot.error());
  const RPCClients& clients = shot->clients;

  auto heads = RPCPair(
      [&](const RPCClient& client) -> base::Result<uint64_t> {
        auto id = client.CallText(ctx, kEthChainId, nlohmann::ordered_json::array());
        if (!id) return base::Fail(id.error());
        if (*id != kChainIDQuantity) return base::Fail(kAuditNotPolygon);
        auto head = client.Block(ctx, "finalized");
        if (!head) return base::Fail(head.error());
        return head->Number;
      },
      clients);
  if (!heads) return base::Fail(heads.error());
  // The lower head is finalized at both endpoints: heads of 100 and 98 give 98. A checkpoint may
  // only move the read further back.
  uint64_t block = std::min(heads->First, heads->Second);
  if (checkpoint != 0) {
    if (checkpoint > block) return base::Fail(kAuditCheckpointNotFinalized);
    block = checkpoint;
  }

  auto header = AgreedBlock(clients, ctx, block);
  if (!header) return base::Fail(header.error());
  auto seconds = Quantity(header->Timestamp);
  if (!seconds) return base::Fail(seconds.error());
  const base::Time time = BlockTime(*seconds);
  const base::Time now = clock.Now();
  // This holds for a checkpoint too, so one older than kAuditMaxAge is refused even though it is
  // finalized.
  if (time - now > kAuditFutureSlack || now - time > kAuditMaxAge) return base::Fail(kAuditBlockStale);

  // Only failure matters here. The paused flag is dropped, so a paused treasury can still be
  // audited.
  if (auto contract = Contract(clients, ctx, shot->treasury, block); !contract) return base::Fail(contract.error());

  const nlohmann::ordered_json params = BalanceOfParams(shot->treasury, QuantityText(block));
  auto balances = RPCPair(
      [&](const RPCClient& client) -> base::Result<std::string> {
        auto answer = client.CallText(ctx, "eth_call", params);
        if (!answer) return base::Fail(answer.error());
        if (!HexNumber(*answer)) return base::Fail(kInvalidAuditBalance);
        return base::ToLowerASCII(*answer);
      },
      clients);
  if (!balances) return base::Fail(balances.error());
  // Equal answers are not enough: if both endpoints sent 0x0, the missing digits would end here
  // with the same error as a difference.
  if (balances->First != balances->Second || !HexData(balances->First, kWordBytes)) {
    return base::Fail(kAuditBalancesDisagree);
  }
  auto units = chain::BigUint::FromHex(balances->First);
  if (!units) return base::Fail(kInvalidAuditBalance);

  // The balance was asked for by block number, and its answer names no hash. Reading the header
  // again shows whether another block took that number in the meantime; if so, the balance could
  // not be tied to the hash returned.
  auto again = AgreedBlock(clients, ctx, block);
  if (!again) return base::Fail(again.error());
  if (*again != *header) return base::Fail(kAuditAnchorChanged);
  return TreasuryAuditBalance{units->ToDecimal(), block, header->Hash, time};
}

base::Result<TreasuryInspection> InspectTreasury(const store::Context& ctx, const Config& cfg) {
  auto shot = OpenOneShot(cfg);
  if (!shot) return base::Fail(shot.error());
  auto pair = RPCPair([&](const RPCClient& client) { return InspectOne(client, ctx, shot->treasury); },
                      shot->clients);
  if (!pair) return base::Fail(pair.error());
  // Administrator and balance must both match, so a difference in either one refuses the whole
  // inspection.
  if (pair->First != pair->Second) return base::Fail(kTreasuryRPCsDisagree);
  return std::move(pair->First);
}

base::Result<ClubFunding> VerifyClubFunding(const store::Context& ctx, const Config& cfg, std::string_view hash,
                                            std::string_view sender, const base::Clock& clock) {
  if (!NonzeroHex(hash, kWordBytes) || !NonzeroHex(sender, kAddressBytes)) {
    return base::Fail(kInvalidFundingReference);
  }
  const std::string txHash = base::ToLowerASCII(hash);
  const std::string from = base::ToLowerASCII(sender);

  // Checkpoint 0 asks for the finalized head, and only the block of this result is used below. A
  // stale head or a failed contract check therefore also stops the funding proof.
  auto audit = ReadTreasuryAudit(ctx, cfg, 0, clock);
  if (!audit) return base::Fail(audit.error());
  auto shot = OpenOneShot(cfg);
  if (!shot) return base::Fail(shot.error());
  const RPCClients& clients = shot->clients;
  const std::string& treasury = shot->treasury;

  auto receipts = RPCPair([&](const RPCClient& client) { return client.Receipt(ctx, txHash); }, clients);
  if (!receipts) return base::Fail(receipts.error());
  if (receipts->First != receipts->Second) return base::Fail(kFundingReceiptsDisagree);
  const TransactionReceipt& receipt = receipts->First;
  auto block = Quantity(receipt.BlockNumber);
  if (!block) return base::Fail(block.error());
  if (*block < cfg.StartBlock || *block > audit->Block) return base::Fail(kFundingNotFinalized);

  auto header = AgreedBlock(clients, ctx, *block);
  if (!header) return base::Fail(header.error());
  // The receipt must belong to the block both endpoints now have at that number, or the
  // transaction was seen in a block since replaced.
  if (header->Hash != receipt.BlockHash) return base::Fail(kFundingBlockChanged);

  const std::string treasuryWord = AddressWord(treasury);
  const std::string senderWord = AddressWord(from);
  chain::BigUint sum;
  int matches = 0;
  // The loop runs through the whole receipt, so a transfer out or a deposit event refuses it even
  // after a good transfer has been counted.
  for (const ChainLog& log : receipt.Logs) {
    // A Transfer has three topics: signature, from and to. The size is tested before the topics
    // are indexed.
    const bool transfer = log.Address == kUSDCToken && log.Topics.size() == 3 && log.Topics[0] == kTransferTopic;
    if (transfer && log.Topics[1] == treasuryWord) return base::Fail(kFundingMovesAssetsOut);
    if (log.Address == treasury && !log.Topics.empty() && log.Topics[0] == kDepositedTopic) {
      return base::Fail(kFundingHasDeposit);
    }
    if (transfer && log.Topics[1] == senderWord && log.Topics[2] == treasuryWord && HexData(log.Data, kWordBytes)) {
      sum = sum + chain::BigUint::FromHex(log.Data).value();
      ++matches;
    }
  }
  const auto amount = sum.ToUint64();
  // Two transfers of 1 and 2 units sum to 3 but leave matches at 2, so they are refused. The upper
  // limit exists because Amount is a signed 64-bit integer.
  if (matches != 1 || sum.IsZero() || !amount ||
      *amount > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Fail(kFundingNotOneTransfer);
  }
  return ClubFunding{static_cast<int64_t>(*amount), *block, txHash, from};
}

}  // namespace cardora::payments
