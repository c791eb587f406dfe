/*
 * Builds a callable that reads the treasury's admin and balance each time it is called, passing a
 * failed reading on as its error.
 */
#include "server/treasury_inspector.h"

#include <chrono>

#include "payments/payment_config.h"
#include "payments/treasury_reads.h"
#include "store/context.h"

namespace cardora::server {

admin::Inspector TreasuryInspector(const config::PaymentSettings& payments) {
  // The lambda owns its derived configuration, so it does not depend on the settings reference
  // staying valid.
  return [cfg = payments::scannerConfig(payments)]() -> base::Result<admin::Inspection> {
    // Created inside the lambda so that each reading gets its full 12 seconds.
    const store::Context ctx = store::Context::WithTimeout(std::chrono::seconds(12));
    auto read = payments::InspectTreasury(ctx, cfg);
    if (!read) return base::Fail(read.error());
    return admin::Inspection{std::move(read->Admin), std::move(read->Balance)};
  };
}

}  // namespace cardora::server
