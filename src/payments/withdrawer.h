// The payout worker: pays the store's queued USDC withdrawals out of the
// treasury, one job at a time.
//
// Every transition is journalled in the store before the chain sees it: a
// job is prepared and stored, then signed and stored, and only a stored
// signed transaction is ever sent. Every outcome is decided from finalized
// state that both endpoints report alike (the anchor of the step): a job is
// paid only when the treasury marks its id used and a finalized successful
// receipt carries exactly one matching Withdrawn log and one matching USDC
// transfer; it is cancelled only when the treasury finished it unpaid, its
// prepared deadline passed by the anchor's time, or the wallet's finalized
// nonce moved past its signed transaction. A crash anywhere therefore
// resumes from the journal without paying twice.
//
// Run is the only writer of the status; Status() may be read from any
// thread. The worker shares the deposit scanner's two clients and checks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "chain/secp256k1_key.h"
#include "payments/payout_prepare.h"
#include "payments/scanner.h"
#include "payments/withdrawal_config.h"
#include "store/context.h"
#include "store/store.h"

namespace cardora::payments {

// Configuration and construction.
inline const base::Error kInvalidWithdrawalPolicy = base::Error::Fixed("invalid withdrawal policy");
inline const base::Error kWithdrawalKeyFilesRequired =
    base::Error::Fixed("enabled withdrawals require payout keystore and password files");
inline const base::Error kWithdrawalsNeedVerification =
    base::Error::Fixed("withdrawals require persistent storage and finalized verification");
inline const base::Error kWithdrawalTreasuryDiffers =
    base::Error::Fixed("withdrawal treasury differs from the deposit verifier");
// The anchor.
inline const base::Error kWithdrawalNotPolygon = base::Error::Fixed("withdrawal RPC is not Polygon PoS");
inline const base::Error kStalePayoutHeader = base::Error::Fixed("finalized payout header is stale");
inline const base::Error kLiquidityDisagrees = base::Error::Fixed("RPCs disagree on treasury liquidity");
// The receipt.
inline const base::Error kInvalidPayoutReceipt = base::Error::Fixed("invalid payout receipt");
inline const base::Error kInconsistentPayoutReceipt = base::Error::Fixed("inconsistent payout receipt");
inline const base::Error kPayoutReceiptsDisagree = base::Error::Fixed("RPCs disagree on payout receipt");
inline const base::Error kPayoutReceiptNotCanonical = base::Error::Fixed("payout receipt is not canonical");
// A step.
inline const base::Error kDifferentPayoutHash =
    base::Error::Fixed("RPC returned a different payout transaction hash");
inline const base::Error kPayoutAnchorChanged =
    base::Error::Fixed("finalized payout anchor changed before journal commit");
inline const base::Error kPayoutSignerUnavailable = base::Error::Fixed("payout signer unavailable");
inline const base::Error kUnknownJobState = base::Error::Fixed("unknown withdrawal job state");
// The chain and the books disagree: the same error every step, and no other
// job moves until this one's state changes.
inline const base::Error kUnsignedIDPaid =
    base::Error::Fixed("unsigned withdrawal ID was already paid; operator investigation required");
inline const base::Error kReceiptContradictsUnused =
    base::Error::Fixed("successful payout receipt contradicts unused withdrawal state");
inline const base::Error kReceiptNonceDisagree = base::Error::Fixed("payout receipt and finalized nonce disagree");
inline const base::Error kPaidWithoutProof =
    base::Error::Fixed("paid withdrawal lacks matching finalized payout and USDC transfer");
inline const base::Error kUnknownOnChainState = base::Error::Fixed("unknown on-chain withdrawal state");
inline const base::Error kExpiredUnresolvedNonce = base::Error::Fixed(
    "payout expired with unresolved nonce; funds remain reserved pending finalized resolution");
inline const base::Error kPreparedPayoutExpired =
    base::Error::Fixed("prepared payout expired; operator resolution required");

// The worker's reasons (kWithdrawalsStarting, kWithdrawalsDisabled,
// kWithdrawalsUnavailable) are in withdrawal_config.h; "ready" and
// "treasury_paused" are the scanner's kReasonReady and kReasonPaused.

// The wait between steps, the bound of one step, and the age after which the
// status reads as not ready.
inline constexpr std::chrono::seconds kWithdrawalInterval{5};
inline constexpr std::chrono::seconds kWithdrawalStepLimit{90};
inline constexpr std::chrono::seconds kWithdrawalStatusStale{30};

// What the worker last did; also sent as JSON (ToJSON).
struct WithdrawalStatus {
  bool Ready = false;                              // "ready": only with the reason "ready"
  std::string Reason{kWithdrawalsStarting};        // "reason"
  base::Time CheckedAt;                            // "checkedAt": the end of the last step
  std::string JobID;                               // "jobId", left out when empty
  std::string Hash;                                // "transactionHash", left out when empty
  int64_t Nonce = -1;                              // "nonce", always present; -1 for none
  uint64_t Deadline = 0;                           // "deadline", Unix seconds, left out when 0
  std::string Error;                               // "error", left out when empty

  nlohmann::ordered_json ToJSON() const;
  friend bool operator==(const WithdrawalStatus&, const WithdrawalStatus&) = default;
};

// A step's status and its error.
struct WithdrawalStep {
  WithdrawalStatus Status;
  base::Result<void> Result;
};

class Withdrawer {
 public:
  using Callback = std::function<void(const WithdrawalStatus&)>;

  // Wipes the key, if one is still held.
  ~Withdrawer();
  Withdrawer(const Withdrawer&) = delete;
  Withdrawer& operator=(const Withdrawer&) = delete;

  // Steps until stop is requested, interval apart; the wait ends at once on a
  // stop, and when the deposit scanner's readiness changed since the step
  // began (a step taken while the scanner was syncing is taken again as soon
  // as it is ready). After each, callback (when set) gets the status when its
  // reason, error, job or transaction hash changed. The key is wiped on
  // return: a worker that has run signs nothing more.
  void Run(std::stop_token stop, const Callback& callback = nullptr,
           base::Duration interval = kWithdrawalInterval);

  // One round of Run: Step, the status stamped with the clock's time; on a
  // failure not ready, "withdrawals_unavailable", the error's text in the
  // status and as the job's last error. Publishes and returns the status.
  WithdrawalStatus Pass(const store::Context& ctx);

  // One step of the payout state machine under ctx, bounded further by
  // kWithdrawalStepLimit. Publishes nothing.
  WithdrawalStep Step(const store::Context& ctx);

  // A copy of the status; never stamped or stamped more than
  // kWithdrawalStatusStale ago it reads as not ready (its reason kept).
  WithdrawalStatus Status() const;

  const WithdrawalConfig& Configuration() const { return cfg_; }
  bool KeyLoaded() const { return key_.has_value() && !key_->Wiped(); }

 private:
  friend base::Result<std::unique_ptr<Withdrawer>> NewWithdrawer(WithdrawalConfig cfg, store::Store& db,
                                                                 const Scanner* verifier, const base::Clock& clock);
  Withdrawer(WithdrawalConfig cfg, store::Store& db, const Scanner& verifier, const base::Clock& clock);

  base::Result<void> step(const store::Context& ctx, WithdrawalStatus& status);
  // The signed job's branch of a step, s being its withdrawalStatus.
  base::Result<void> resolveSigned(const store::Context& ctx, const PayoutHead& head, const store::Withdrawal& job,
                                   const chain::BigUint& s);
  // Re-reads the anchor, then journals the end of the job.
  base::Result<void> finish(const store::Context& ctx, const PayoutHead& head, const store::Withdrawal& job,
                            bool paid);
  void publish(const WithdrawalStatus& status);
  void wipeKey();

  WithdrawalConfig cfg_;
  store::Store& db_;
  const Scanner& verifier_;
  const base::Clock& clock_;
  std::optional<chain::PrivateKey> key_;
  mutable std::shared_mutex mu_;  // guards status_
  WithdrawalStatus status_;
};

// The worker for cfg: ApplyDefaults, then Validate;
// kWithdrawalsNeedVerification without a store on a file or a scanner;
// kWithdrawalTreasuryDiffers unless the treasury is the scanner's (case
// ignored); treasury and signer lower-cased and checked by
// Store::CheckWithdrawalTarget; the key loaded when Enabled (PayoutKey's
// error ends construction). The status starts "withdrawals_starting". clock
// stamps and ages the status and gives each step its time; it, db and the
// verifier must outlive the worker.
base::Result<std::unique_ptr<Withdrawer>> NewWithdrawer(WithdrawalConfig cfg, store::Store& db,
                                                        const Scanner* verifier,
                                                        const base::Clock& clock = base::SystemClock::Get());

}  // namespace cardora::payments
