#include "server/treasury_inspector.h"

namespace cardora::server {

admin::Inspector TreasuryInspector(const config::PaymentSettings&) {
  return []() -> base::Result<admin::Inspection> { return base::Fail(kNoTreasuryInspection); };
}

}  // namespace cardora::server
