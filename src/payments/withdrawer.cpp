/*
 * Checks the payout settings, builds the worker and moves one withdrawal job at a time towards
 * paid or cancelled. Run repeats Pass; Pass calls Step, stamps the outcome and publishes it for
 * Status, which other threads may read under mu_. A step keeps no progress in memory: it takes the
 * job from the store, reads the chain at one finalized block and makes at most one move, so
 * preparing, signing and sending happen in separate steps. Endings go through finish, which checks
 * that block again before the store is written. Run wipes the key on return, so signing afterwards
 * needs a new worker.
 */
#include "payments/withdrawer.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "chain/hex.h"
#include "payments/keystore.h"
#include "payments/payout_head.h"
#include "payments/payout_receipt.h"
#include "payments/treasury_calls.h"
#include "store/sql.h"

namespace cardora::payments {
namespace {

// The bounds here are inclusive: FirstBroken accepts exactly 1,000,000 gas, 5 minutes and 23
// hours.
constexpr uint64_t kMaxPayoutGasLimit = 1'000'000;
constexpr base::Duration kMinValidity = std::chrono::minutes(5);
constexpr base::Duration kMaxValidity = std::chrono::hours(23);

constexpr std::string_view kQueued = "queued";
constexpr std::string_view kPrepared = "prepared";
constexpr std::string_view kSigned = "signed";

// The job id as the 32-byte argument of withdrawalStatus(bytes32).
base::Result<std::vector<uint8_t>> JobIDWord(std::string_view id) {
  std::vector<uint8_t> bytes(kWordBytes);
  // The form is checked first because substr(2) throws on an id shorter than two characters.
  if (!HexData(id, kWordBytes) || !chain::DecodeHex(id.substr(2), bytes)) return base::Fail(kPayoutTxMismatch);
  return bytes;
}

}  // namespace

// Zero stands for "not set", so a budget or limit already chosen survives, and a second call
// changes nothing.
void WithdrawalConfig::ApplyDefaults() {
  if (DailyGasBudget == 0) DailyGasBudget = kDefaultDailyGasBudget;
  if (RequestsPerDay == 0) RequestsPerDay = kDefaultRequestsPerDay;
}

base::Result<void> WithdrawalConfig::Validate() const {
  if (auto broken = FirstBroken()) return base::Fail(broken->Error);
  return {};
}

// Rules run in a fixed order and the first failure ends the check, so a config with several faults
// reports one. Signer is compared with Treasury after Treasury itself has passed.
std::optional<WithdrawalConfig::Broken> WithdrawalConfig::FirstBroken() const {
  auto broken = [](WithdrawalField field, const base::Error& err) { return Broken{field, err}; };
  if (!NonzeroHex(Treasury, kAddressBytes) || base::EqualFoldASCII(Treasury, kUSDCToken)) {
    return broken(WithdrawalField::kTreasury, kInvalidWithdrawalPolicy);
  }
  if (!NonzeroHex(Signer, kAddressBytes) || base::EqualFoldASCII(Signer, Treasury) ||
      base::EqualFoldASCII(Signer, kUSDCToken)) {
    return broken(WithdrawalField::kSigner, kInvalidWithdrawalPolicy);
  }
  // The two tests together also force Maximum above zero, so a Maximum of 0 is reported as the
  // minimum's fault.
  if (Minimum <= 0 || Minimum > Maximum) return broken(WithdrawalField::kMinimum, kInvalidWithdrawalPolicy);
  // 2^80 does not fit in 64 bits, so it is built as 2^40 times 2^40. The bound is exclusive: 2^80
  // - 1 passes and 2^80 fails.
  const chain::BigUint feeBound = chain::BigUint(uint64_t{1} << 40) * chain::BigUint(uint64_t{1} << 40);
  if (!MaxFee || MaxFee->IsZero() || *MaxFee >= feeBound) {
    return broken(WithdrawalField::kMaxFee, kInvalidWithdrawalPolicy);
  }
  if (GasLimit < kMinTxGas || GasLimit > kMaxPayoutGasLimit) {
    return broken(WithdrawalField::kGasLimit, kInvalidWithdrawalPolicy);
  }
  if (Validity < kMinValidity || Validity > kMaxValidity) {
    return broken(WithdrawalField::kValidity, kInvalidWithdrawalPolicy);
  }
  if (Enabled && KeyFile.empty()) return broken(WithdrawalField::kKeyFile, kWithdrawalKeyFilesRequired);
  if (Enabled && PasswordFile.empty()) return broken(WithdrawalField::kPasswordFile, kWithdrawalKeyFilesRequired);
  return std::nullopt;
}

nlohmann::ordered_json WithdrawalStatus::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ready"] = Ready;
  j["reason"] = Reason;
  j["checkedAt"] = base::FormatRFC3339Nano(CheckedAt);
  if (!JobID.empty()) j["jobId"] = JobID;
  if (!Hash.empty()) j["transactionHash"] = Hash;
  // Written even when there is none, since 0 is a real nonce and leaving it out would blur the
  // two; -1 means no nonce.
  j["nonce"] = Nonce;
  if (Deadline != 0) j["deadline"] = Deadline;
  if (!Error.empty()) j["error"] = Error;
  return j;
}

base::Result<std::unique_ptr<Withdrawer>> NewWithdrawer(WithdrawalConfig cfg, store::Store& db,
                                                        const Scanner* verifier, const base::Clock& clock) {
  // 1. Defaults, then the rules.
  cfg.ApplyDefaults();
  if (auto ok = cfg.Validate(); !ok) return base::Fail(ok.error());
  // 2-3. Finalized verification on a persistent store, of the same treasury.
  if (!db.Persistent() || verifier == nullptr) return base::Fail(kWithdrawalsNeedVerification);
  if (!base::EqualFoldASCII(cfg.Treasury, verifier->Treasury())) return base::Fail(kWithdrawalTreasuryDiffers);
  // 4. No open job of another pair.
  cfg.Treasury = base::ToLowerASCII(cfg.Treasury);
  cfg.Signer = base::ToLowerASCII(cfg.Signer);
  if (auto ok = db.CheckWithdrawalTarget(cfg.Treasury, cfg.Signer); !ok) return base::Fail(ok.error());
  // 5. Starting; the key only when payouts are enabled.
  std::unique_ptr<Withdrawer> worker(new Withdrawer(std::move(cfg), db, *verifier, clock));
  // Read from worker->cfg_ because cfg has been moved from by now. The result has two layers: a
  // failure ends construction, while success without a key leaves key_ empty and KeyLoaded false.
  auto key = LoadPayoutKey(worker->cfg_);
  if (!key) return base::Fail(key.error());
  if (*key) worker->key_.emplace(std::move(**key));
  return worker;
}

Withdrawer::Withdrawer(WithdrawalConfig cfg, store::Store& db, const Scanner& verifier, const base::Clock& clock)
    : cfg_(std::move(cfg)), db_(db), verifier_(verifier), clock_(clock) {}

Withdrawer::~Withdrawer() { wipeKey(); }

// The wiped key stays in key_, which is why KeyLoaded also asks Wiped(). After a Run this is
// called a second time by the destructor.
void Withdrawer::wipeKey() {
  if (key_) key_->Wipe();
}

WithdrawalStatus Withdrawer::Status() const {
  WithdrawalStatus copy;
  {
    std::shared_lock lock(mu_);
    copy = status_;
  }
  // Only the copy is changed; the published status keeps its own Ready. The limit is strict: a
  // status stamped 30 s ago can still read as ready, one 31 s old cannot.
  if (copy.CheckedAt.IsZero() || clock_.Now() - copy.CheckedAt > kWithdrawalStatusStale) copy.Ready = false;
  return copy;
}

void Withdrawer::publish(const WithdrawalStatus& status) {
  std::unique_lock lock(mu_);
  status_ = status;
}

void Withdrawer::Run(std::stop_token stop, const Callback& callback, base::Duration interval) {
  // A guard object, so the key is wiped on the early return inside the loop and also when the
  // callback throws.
  struct WipeOnReturn {
    Withdrawer& worker;
    ~WipeOnReturn() { worker.wipeKey(); }
  } wipe{*this};
  // Starts empty, which differs from any key, so the first completed pass is reported.
  std::optional<std::string> reported;
  while (!stop.stop_requested()) {
    // Noted before the step reads the scanner's status, so a change during
    // the step ends the wait after it.
    const uint64_t readiness = verifier_.ReadinessChanges();
    const store::Context ctx;
    WithdrawalStatus status;
    {
      // Passes a stop on to the running step. It is declared after ctx and in an inner scope: its
      // destructor waits for a callback in progress, so ctx is still alive when Cancel runs.
      std::stop_callback cancel(stop, [&ctx] { ctx.Cancel(); });
      status = Pass(ctx);
    }
    if (stop.stop_requested()) return;
    // CheckedAt is left out because it is stamped anew every pass and would make each round look
    // like a change. A change in the nonce or deadline alone is not reported either.
    std::string key = fmt::format("{}:{}:{}:{}", status.Reason, StatusErrorKind(status.Error), status.JobID, status.Hash);
    if (callback && key != reported) {
      callback(status);
      reported = std::move(key);
    }
    verifier_.AwaitReadinessChange(stop, readiness, interval);
  }
}

WithdrawalStatus Withdrawer::Pass(const store::Context& ctx) {
  WithdrawalStep step = Step(ctx);
  WithdrawalStatus& status = step.Status;
  status.CheckedAt = clock_.Now();
  // The job fields that step filled in before failing are kept, so the published error still names
  // its job. The reason is overwritten, even one such as a paused treasury.
  if (!step.Result) {
    status.Ready = false;
    status.Reason = kWithdrawalsUnavailable;
    status.Error = step.Result.error().message();
    // A step cut short by the caller's stop says nothing about the job.
    if (!status.JobID.empty() && !(ctx.Err() && base::Is(*ctx.Err(), store::kContextCanceled))) {
      db_.WithdrawalError(status.JobID, status.Error);
    }
  }
  publish(status);
  return status;
}

WithdrawalStep Withdrawer::Step(const store::Context& ctx) {
  const store::Context bounded = ctx.Within(kWithdrawalStepLimit, clock_);
  WithdrawalStep out;
  // The status is filled through a reference, so it holds what was learned up to the point of
  // failure.
  out.Result = step(bounded, out.Status);
  return out;
}

base::Result<void> Withdrawer::step(const store::Context& ctx, WithdrawalStatus& status) {
  // 1. Disabled, ready, or waiting for the deposit scanner.
  status = WithdrawalStatus{};
  // Being disabled does not end the step. Ready stays false, which lets the job be resolved below
  // but stops it before preparing or signing.
  status.Reason = kWithdrawalsDisabled;
  if (cfg_.Enabled) {
    const payments::Status scanner = verifier_.Status();
    status.Ready = scanner.Ready;
    status.Reason = scanner.Ready ? std::string(kReasonReady) : scanner.Reason;
    // Waiting for the scanner: its reason, and why.
    if (!scanner.Ready) status.Error = scanner.Error;
  }

  // 2-3. The job; none, and nothing is read from the chain.
  auto next = db_.NextWithdrawal(cfg_.Treasury, cfg_.Signer);
  if (!next) {
    // No open job is a normal outcome: the step succeeds with an empty JobID and a nonce of -1.
    if (base::Is(next.error(), store::kNoRows)) return {};
    return base::Fail(next.error());
  }
  const store::Withdrawal& job = *next;
  // Copied before the chain is read, so that a later failure can be recorded against this job by
  // Pass.
  status.JobID = job.ID;
  status.Hash = job.Hash;
  status.Nonce = job.Nonce;
  status.Deadline = job.Deadline;

  // 4. The finalized anchor.
  const base::Time now = clock_.Now();
  auto head = ReadPayoutHead(verifier_, ctx, now);
  if (!head) return base::Fail(head.error());
  // A pause blocks new work without returning, so a signed job can still be settled below.
  if (head->Paused) {
    status.Ready = false;
    status.Reason = kReasonPaused;
  }

  // 5. A signed job's stored transaction is still its own.
  if (job.State == kSigned) {
    if (auto tx = ValidatePayoutTx(job.Raw, true, job, cfg_); !tx) return base::Fail(tx.error());
  }

  // 6. What the treasury says of the id at the anchor.
  auto id = JobIDWord(job.ID);
  if (!id) return base::Fail(id.error());
  const std::vector<std::vector<uint8_t>> args = {std::move(*id)};
  auto s = Word(verifier_.Clients(), ctx, cfg_.Treasury, head->Number, "withdrawalStatus(bytes32)", args);
  if (!s) return base::Fail(s.error());

  // 7. Finished unpaid on the chain.
  if (*s == chain::BigUint(2)) return finish(ctx, *head, job, false);
  // 8. A signed job is resolved from its receipt and the wallet's nonce.
  if (job.State == kSigned) return resolveSigned(ctx, *head, job, *s);
  // 9. An id used before this service signed anything for it.
  if (!s->IsZero()) return base::Fail(kUnsignedIDPaid);
  // 10. A prepared job whose deadline the chain has passed can never land.
  if (job.State == kPrepared) {
    auto stamp = Quantity(head->Header.Timestamp);
    if (!stamp) return base::Fail(stamp.error());
    // Judged by the anchor's time, not the local clock. With a deadline of 1,800,003,600, an
    // anchor stamped 1,800,003,600 cancels the job and one stamped 1,800,003,599 does not.
    if (job.Deadline <= *stamp) return finish(ctx, *head, job, false);
  }

  // 11-12. Move the job on, when ready.
  if (!status.Ready) return {};
  if (job.State == kQueued) return PreparePayout(verifier_.Clients(), ctx, cfg_, db_, now, *head, job);
  if (job.State == kPrepared) {
    if (!KeyLoaded()) return base::Fail(kPayoutSignerUnavailable);
    const int64_t seconds = now.UnixSeconds();
    // Reached when the clock has passed the deadline but the anchor has not. Nothing is signed and
    // the job stays prepared; a later step cancels it once the anchor catches up.
    if (seconds < 0 || static_cast<uint64_t>(seconds) >= job.Deadline) return base::Fail(kPreparedPayoutExpired);
    return SignPreparedPayout(cfg_, db_, *key_, job);
  }
  return base::Fail(kUnknownJobState);
}

base::Result<void> Withdrawer::resolveSigned(const store::Context& ctx, const PayoutHead& head,
                                             const store::Withdrawal& job, const chain::BigUint& s) {
  auto receipt = ReadPayoutReceipt(verifier_, ctx, head, job);
  if (!receipt) return base::Fail(receipt.error());
  const std::optional<TransactionReceipt>& r = *receipt;
  const bool succeeded = r && r->Status == "0x1";

  // The treasury's mark alone does not settle the job; the receipt must prove the payment too,
  // otherwise the job stays signed.
  if (s == chain::BigUint(1)) {
    if (succeeded && ProvesPayment(*r, job)) return finish(ctx, head, job, true);
    return base::Fail(kPaidWithoutProof);
  }
  if (!s.IsZero()) return base::Fail(kUnknownOnChainState);
  // A successful payout would have marked the id as used, so the two readings cannot both hold. A
  // failed receipt goes on to the nonce check.
  if (succeeded) return base::Fail(kReceiptContradictsUnused);

  // The id is unused: has the wallet's nonce moved past this transaction?
  auto nonce = PayoutNonce(verifier_.Clients(), ctx, cfg_.Signer, QuantityText(head.Number));
  if (!nonce) return base::Fail(nonce.error());
  // The count is one past the last nonce used. For a job with nonce 7, a count of 8 means that
  // nonce is spent while the id is still unpaid, so the payout can no longer land and is
  // cancelled; a count of 7 leaves it open.
  if (job.Nonce >= 0 && *nonce > static_cast<uint64_t>(job.Nonce)) return finish(ctx, head, job, false);
  // Even a reverted transaction uses up its nonce, so a receipt without a moved count is a
  // contradiction.
  if (r) return base::Fail(kReceiptNonceDisagree);

  // Not final anywhere yet: send it again while it may still land.
  const int64_t seconds = clock_.Now().UnixSeconds();
  // An expired deadline by the clock is not proof that the nonce is spent, so the job is neither
  // sent nor cancelled here.
  if (seconds < 0 || static_cast<uint64_t>(seconds) >= job.Deadline) return base::Fail(kExpiredUnresolvedNonce);
  // This is also where a newly signed job is first sent. The stored bytes go out unchanged, so a
  // repeat is the same transaction and cannot pay twice.
  const nlohmann::ordered_json params = nlohmann::ordered_json::array({job.Raw});
  bool differs = false;
  // Both endpoints are tried before a differing hash is reported, so one bad answer does not keep
  // the transaction from the other. A failed send is ignored, as a later step sends again.
  for (const RPCClient* client : {verifier_.Clients().First.get(), verifier_.Clients().Second.get()}) {
    auto answer = client->CallText(ctx, "eth_sendRawTransaction", params);
    // "already known" and the like are errors of the send, and harmless.
    if (answer && !answer->empty() && !base::EqualFoldASCII(*answer, job.Hash)) differs = true;
  }
  if (differs) return base::Fail(kDifferentPayoutHash);
  return {};
}

base::Result<void> Withdrawer::finish(const store::Context& ctx, const PayoutHead& head,
                                      const store::Withdrawal& job, bool paid) {
  // The block is read again by number just before the write. If its hash has changed, the evidence
  // came from another block, so nothing is journalled and the next step decides afresh.
  auto again = verifier_.AgreedBlock(ctx, head.Number);
  if (!again) return base::Fail(again.error());
  if (again->Hash != head.Header.Hash) return base::Fail(kPayoutAnchorChanged);
  return db_.FinalizeWithdrawal(job.ID, paid, head.Number, head.Header.Hash);
}

}  // namespace cardora::payments
