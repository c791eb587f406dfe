// The treasury reading behind the administrator's sign-in.
#pragma once

#include "admin/wallet_sign_in.h"
#include "config/config.h"

namespace cardora::server {

// The treasury's default admin and USDC balance, read from the two payment
// endpoints with a 12-second time-out. A failed reading (no endpoints, a
// bad treasury setting, endpoints that disagree) makes every sign-in and
// admin route answer 503 "treasury verification unavailable".
admin::Inspector TreasuryInspector(const config::PaymentSettings& payments);

}  // namespace cardora::server
