/*
 * Compares the treasury's balance on chain with what the store owes and gives the signed
 * difference a status. Audit serves the kept attempt or runs Compute, which reads the store, then
 * the chain at a block derived from that read, then the store again; only when the two store reads
 * are equal can the chain's answer be judged against them. The reads come in as functions, so Live
 * binds the real ones and a test can pass its own.
 */
#include "payments/balance_audit.h"

#include "chain/big_uint.h"

namespace cardora::payments {
namespace {

inline const base::Error kInvalidAuditTotals = base::Error::Fixed("payments: invalid balance audit totals");

// The scanner stands behind its cursor: it runs and is ready, or only the
// treasury's pause keeps it from being ready.
bool ScannerSettled(const std::optional<payments::Status>& status) {
  return status && (status->Ready || status->Reason == kReasonPaused);
}

}  // namespace

nlohmann::ordered_json BalanceAuditReport::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["totals"] = store::ToJson(Totals);
  j["chain"] = Chain.ToJSON();
  j["differenceUnits"] = Difference;
  j["status"] = Status;
  j["checkedAt"] = base::FormatRFC3339(CheckedAt);
  return j;
}

BalanceAudit::Sources BalanceAudit::Live(store::Store& db, const Scanner* scanner, const base::Clock& clock) {
  Sources s;
  s.totals = [&db](const store::Context& ctx, std::string_view treasury) {
    return db.BalanceAuditTotals(ctx, treasury);
  };
  s.chain = [&clock](const store::Context& ctx, const Config& cfg, uint64_t checkpoint) {
    return ReadTreasuryAudit(ctx, cfg, checkpoint, clock);
  };
  s.scanner = [scanner]() -> std::optional<payments::Status> {
    if (scanner == nullptr) return std::nullopt;
    return scanner->Status();
  };
  return s;
}

BalanceAudit::BalanceAudit(Config cfg, Sources sources, const base::Clock& clock)
    : cfg_(std::move(cfg)), sources_(std::move(sources)), clock_(clock) {}

base::Result<BalanceAuditReport> BalanceAudit::Audit() {
  std::lock_guard lock(mu_);
  const base::Time now = clock_.Now();
  if (attempted_ && now - checked_ < kBalanceAuditCache) {
    if (err_) return base::Fail(*err_);
    return *value_;
  }
  auto result = Compute();
  attempted_ = true;
  // The attempt is dated by its start, so the time its reads took counts towards the ten seconds.
  checked_ = now;
  // After an attempt exactly one of value_ and err_ is set; the cached branch above relies on it
  // when it dereferences value_.
  if (result) {
    value_ = *result;
    err_.reset();
  } else {
    value_.reset();
    err_ = result.error();
  }
  return result;
}

base::Result<BalanceAuditReport> BalanceAudit::Compute() {
  const store::Context ctx = store::Context::WithTimeout(kBalanceAuditLimit, clock_);
  auto first = sources_.totals(ctx, cfg_.Treasury);
  if (!first) return base::Fail(first.error());
  // The last block the scanner committed; the finalized head before its
  // first commit.
  const uint64_t checkpoint = first->NextBlock == 0 ? 0 : first->NextBlock - 1;
  auto chain = sources_.chain(ctx, cfg_, checkpoint);
  if (!chain) return base::Fail(chain.error());
  auto second = sources_.totals(ctx, cfg_.Treasury);
  if (!second) return base::Fail(second.error());

  auto onChain = chain::BigUint::FromDecimal(chain->Balance);
  auto members = chain::BigUint::FromDecimal(second->Total);
  auto club = chain::BigUint::FromDecimal(second->ClubTotal);
  if (!onChain || !members || !club) return base::Fail(kInvalidAuditTotals);

  BalanceAuditReport report;
  report.Difference = SignedDifference(*onChain, *members + *club);
  // A zero difference is not enough to be settled. The chain block must lie below the cursor and
  // not below the latest payment: with NextBlock 51 and LatestPaymentBlock 40, blocks 40 to 50
  // pass, 39 and 51 do not.
  const bool settled = *first == *second && ScannerSettled(sources_.scanner()) && chain->Block < second->NextBlock &&
                       chain->Block >= second->LatestPaymentBlock && second->Uncredited == 0 &&
                       second->PendingWithdrawals == 0;
  if (!settled) {
    report.Status = kAuditPending;
  } else {
    report.Status = report.Difference == "0" ? kAuditMatched : kAuditMismatch;
  }
  // The moves come last because the comparisons above still read both values.
  report.Totals = std::move(*second);
  report.Chain = std::move(*chain);
  report.CheckedAt = clock_.Now();
  return report;
}

}  // namespace cardora::payments
