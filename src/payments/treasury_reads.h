// One-shot reads of the treasury for request handlers, not for a worker:
//
//   ReadTreasuryAudit   the treasury's USDC balance at an agreed finalized
//                       block (the balance audit's chain side);
//   InspectTreasury     who administers the treasury and what it holds, at
//                       "latest" (the admin sign-in's source of truth);
//   VerifyClubFunding   proof that a transaction is one finalized, direct
//                       USDC transfer from the given wallet into the treasury.
//
// Each validates the scanner Config it is given (its error as is), builds its
// own two endpoint clients, touches no store and caches nothing; every chain
// read is bounded by the clients' time-out and by ctx.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "payments/scanner.h"
#include "store/context.h"

namespace cardora::payments {

inline const base::Error kAuditNotPolygon = base::Error::Fixed("audit RPC is not Polygon PoS");
inline const base::Error kAuditCheckpointNotFinalized = base::Error::Fixed("audit checkpoint is not finalized");
inline const base::Error kAuditBlockStale = base::Error::Fixed("finalized audit block is stale");
inline const base::Error kAuditBalancesDisagree = base::Error::Fixed("treasury audit balances disagree");
inline const base::Error kInvalidAuditBalance = base::Error::Fixed("invalid treasury audit balance");
inline const base::Error kAuditAnchorChanged = base::Error::Fixed("treasury audit anchor changed");
inline const base::Error kUnsupportedTreasuryChain = base::Error::Fixed("unsupported treasury chain");
inline const base::Error kUnsupportedTreasuryAsset = base::Error::Fixed("unsupported treasury asset");
inline const base::Error kInvalidTreasuryAdmin = base::Error::Fixed("invalid treasury administrator");
inline const base::Error kInvalidTreasuryBalance = base::Error::Fixed("invalid treasury balance");
inline const base::Error kTreasuryRPCsDisagree = base::Error::Fixed("treasury RPCs disagree");
inline const base::Error kInvalidFundingReference = base::Error::Fixed("invalid club funding reference");
inline const base::Error kFundingReceiptsDisagree = base::Error::Fixed("funding receipts disagree");
inline const base::Error kFundingNotFinalized = base::Error::Fixed("club funding is not finalized yet");
inline const base::Error kFundingBlockChanged = base::Error::Fixed("club funding block changed");
inline const base::Error kFundingMovesAssetsOut =
    base::Error::Fixed("club funding receipt also moves treasury assets out");
inline const base::Error kFundingHasDeposit = base::Error::Fixed("member deposits cannot fund club reserves");
inline const base::Error kFundingNotOneTransfer =
    base::Error::Fixed("expected one direct USDC transfer from the administrator wallet");

// How far an audit block's time may be ahead of the clock, and how old.
inline constexpr base::Duration kAuditFutureSlack = std::chrono::seconds(15);
inline constexpr base::Duration kAuditMaxAge = std::chrono::seconds(120);

// The treasury's balance at one block. JSON: "treasuryUnits", "block",
// "blockHash", "blockTime" (RFC 3339, UTC).
struct TreasuryAuditBalance {
  std::string Balance;  // USDC units, decimal
  uint64_t Block = 0;
  std::string Hash;     // lower-case
  base::Time Timestamp;

  nlohmann::ordered_json ToJSON() const;
  friend bool operator==(const TreasuryAuditBalance&, const TreasuryAuditBalance&) = default;
};

struct TreasuryInspection {
  std::string Admin;    // "0x" and 40 lower-case digits
  std::string Balance;  // USDC units, decimal
  friend bool operator==(const TreasuryInspection&, const TreasuryInspection&) = default;
};

struct ClubFunding {
  int64_t Amount = 0;  // USDC units
  uint64_t Block = 0;
  std::string Hash;    // lower-case
  std::string Sender;  // lower-case
  friend bool operator==(const ClubFunding&, const ClubFunding&) = default;
};

// The balance at the lower finalized head of the two endpoints, or at
// checkpoint when it is nonzero (a checkpoint above that head is
// kAuditCheckpointNotFinalized). The block's time must lie within
// kAuditMaxAge before and kAuditFutureSlack after clock's now.
base::Result<TreasuryAuditBalance> ReadTreasuryAudit(const store::Context& ctx, const Config& cfg,
                                                     uint64_t checkpoint,
                                                     const base::Clock& clock = base::SystemClock::Get());

base::Result<TreasuryInspection> InspectTreasury(const store::Context& ctx, const Config& cfg);

// hash: the transaction ("0x" and 64 digits); sender: the wallet the USDC
// must come from. The transfer must lie in a block from cfg.StartBlock to
// the audit's finalized head.
base::Result<ClubFunding> VerifyClubFunding(const store::Context& ctx, const Config& cfg, std::string_view hash,
                                            std::string_view sender,
                                            const base::Clock& clock = base::SystemClock::Get());

}  // namespace cardora::payments
