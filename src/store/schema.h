// The SQL scripts that create the store's tables (internal to the store).
#pragma once

#include <string>

namespace cardora::store {

// Every table of the schema script, in its fixed order, with their indexes,
// the two seed rows and the replay-totals triggers.
const std::string& SchemaScript();
// The three settings tables (server_configuration, its history, the active row).
const std::string& ServerConfigurationSchema();
// The real-money cash position tables.
const std::string& CashUSDCSchema();

}  // namespace cardora::store
