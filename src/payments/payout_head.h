// The finalized anchor of a payout step: the lower of the two endpoints'
// finalized heads, agreed by both, fresh by the clock, with the treasury's
// state and liquidity read at that very block.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/time.h"
#include "payments/payout_prepare.h"
#include "payments/scanner.h"
#include "store/context.h"

namespace cardora::payments {

// How old the anchor's header may be, and how far ahead of the clock.
inline constexpr std::chrono::seconds kPayoutHeadMaxAge{120};
inline constexpr std::chrono::seconds kPayoutHeadMaxAhead{15};

// In order, the first failure ending the read:
//   1. both endpoints answer eth_chainId with exactly "0x89"
//      (kWithdrawalNotPolygon) and their "finalized" header; the anchor
//      number is the lower;
//   2. the agreed block of that number; its timestamp at most 120 s before
//      now and at most 15 s after it (kStalePayoutHeader);
//   3. the contract check at the anchor (Paused);
//   4. maximumWithdrawal() then remainingWithdrawalAllowance() at the anchor;
//   5. the treasury's USDC balanceOf at the anchor, data of 32 bytes equal on
//      both endpoints (kLiquidityDisagrees).
base::Result<PayoutHead> ReadPayoutHead(const Scanner& verifier, const store::Context& ctx, base::Time now);

}  // namespace cardora::payments
