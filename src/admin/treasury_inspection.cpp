#include "admin/wallet_sign_in.h"

namespace cardora::admin {

namespace {
const base::Error kNoInspector = base::Error::Fixed("admin: no treasury inspection configured");
}

base::Result<Inspection> WalletAdmin::TreasuryInspection() {
  std::lock_guard lock(inspectMu_);
  return InspectLocked();
}

// The mutex stays held across the read: callers that arrive meanwhile wait
// for this one result instead of each asking the chain.
base::Result<Inspection> WalletAdmin::InspectLocked() {
  const base::Time now = clock_.Now();
  if (checked_ && now - checkedAt_ < kInspectionReuse) {
    if (inspectError_) return base::Fail(*inspectError_);
    return inspection_;
  }
  base::Result<Inspection> read = hooks_.inspect ? hooks_.inspect() : base::Result<Inspection>(base::Fail(kNoInspector));
  checked_ = true;
  checkedAt_ = now;
  if (read) {
    inspection_ = *read;
    inspectError_.reset();
  } else {
    inspection_ = {};
    inspectError_ = read.error();
  }
  return read;
}

}  // namespace cardora::admin
