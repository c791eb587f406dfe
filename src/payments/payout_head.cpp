/*
 * Fixes one finalized block and reads the treasury's state at it, so that the pause flag, the
 * limits and the USDC balance describe a single moment of the chain. ReadPayoutHead asks both
 * endpoints at each step and returns at the first failure, so a caller gets a complete PayoutHead
 * or an error. The number chosen first is passed to the later reads, which is why it must be
 * settled before them.
 */
#include "payments/payout_head.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/text.h"
#include "payments/treasury_calls.h"
#include "payments/withdrawer.h"

namespace cardora::payments {

base::Result<PayoutHead> ReadPayoutHead(const Scanner& verifier, const store::Context& ctx, base::Time now) {
  const RPCClients& clients = verifier.Clients();
  const std::string& treasury = verifier.Treasury();

  // 1. Both endpoints on Polygon PoS; the lower finalized head.
  auto heads = RPCPair(
      [&](const RPCClient& client) -> base::Result<uint64_t> {
        auto id = client.CallText(ctx, "eth_chainId", nlohmann::ordered_json::array());
        if (!id) return base::Fail(id.error());
        if (*id != kChainIDQuantity) return base::Fail(kWithdrawalNotPolygon);
        auto head = client.Block(ctx, "finalized");
        if (!head) return base::Fail(head.error());
        return head->Number;
      },
      clients);
  if (!heads) return base::Fail(heads.error());
  PayoutHead head;
  // The lower number is one that both endpoints have finalized: with heads 1000 and 998 the anchor
  // is 998.
  head.Number = std::min(heads->First, heads->Second);

  // 2. The agreed block, fresh by the clock.
  auto header = verifier.AgreedBlock(ctx, head.Number);
  if (!header) return base::Fail(header.error());
  head.Header = std::move(*header);
  auto stamp = Quantity(head.Header.Timestamp);
  if (!stamp) return base::Fail(stamp.error());
  const int64_t nowSeconds = now.UnixSeconds();
  const auto maxAge = static_cast<int64_t>(kPayoutHeadMaxAge.count());
  const auto maxAhead = static_cast<int64_t>(kPayoutHeadMaxAhead.count());
  // The range test comes first because a larger value would turn negative in the signed casts
  // after it. With the clock at 1000, stamps from 880 to 1015 pass.
  if (*stamp > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      static_cast<int64_t>(*stamp) < nowSeconds - maxAge || static_cast<int64_t>(*stamp) > nowSeconds + maxAhead) {
    return base::Fail(kStalePayoutHeader);
  }

  // 3. A working treasury, and its pause flag.
  auto paused = verifier.Contract(ctx, head.Number);
  if (!paused) return base::Fail(paused.error());
  head.Paused = *paused;

  // 4. The two limits.
  auto maximum = Word(clients, ctx, treasury, head.Number, "maximumWithdrawal()", {});
  if (!maximum) return base::Fail(maximum.error());
  head.Maximum = std::move(*maximum);
  auto allowance = Word(clients, ctx, treasury, head.Number, "remainingWithdrawalAllowance()", {});
  if (!allowance) return base::Fail(allowance.error());
  head.Allowance = std::move(*allowance);

  // 5. The treasury's USDC, agreed.
  auto owner = AddressArgument(treasury);
  if (!owner) return base::Fail(owner.error());
  const std::vector<std::vector<uint8_t>> args = {*owner};
  const nlohmann::ordered_json params =
      EthCallParams(kUSDCToken, DataCall("balanceOf(address)", args), QuantityText(head.Number));
  auto balances = RPCPair([&](const RPCClient& client) { return client.CallText(ctx, "eth_call", params); }, clients);
  if (!balances) return base::Fail(balances.error());
  // Both answers must be one full 32-byte word. They are compared without regard to letter case,
  // since hexadecimal digits may be spelled either way for the same balance.
  if (!HexData(balances->First, kWordBytes) || !base::EqualFoldASCII(balances->First, balances->Second) ||
      !HexData(balances->Second, kWordBytes)) {
    return base::Fail(kLiquidityDisagrees);
  }
  auto liquid = chain::BigUint::FromHex(balances->First);
  if (!liquid) return base::Fail(kLiquidityDisagrees);
  head.Liquid = std::move(*liquid);
  return head;
}

}  // namespace cardora::payments
