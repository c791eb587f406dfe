// The treasury reading behind the administrator's sign-in.
#pragma once

#include "admin/wallet_sign_in.h"
#include "config/config.h"

namespace cardora::server {

inline const base::Error kNoTreasuryInspection =
    base::Error::Fixed("treasury inspection is not available in this build");

// The treasury's default admin and USDC balance, read from the two payment
// endpoints with a 12-second time-out. Until the payment code's inspection
// is linked in, every reading fails, so every sign-in and admin route
// answers 503 "treasury verification unavailable".
admin::Inspector TreasuryInspector(const config::PaymentSettings& payments);

}  // namespace cardora::server
