// Reading an account's saved buy-in preferences inside an open transaction,
// shared by the play-chip automatic top-up and the real-money one.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/sql.h"
#include "store/store.h"

namespace cardora::store {

// The saved preferences; nullopt without a row.
base::Result<std::optional<BuyInPreferences>> ReadBuyInPreferences(sql::Tx& tx, std::string_view accountID);

}  // namespace cardora::store
