// Cash table ids and lobby names.
//
// Every cash offering has a combination key: its trimmed game, "|", its stake
// identity, then "true"/"false" for fast and for real money written together
// ("nlhe|2falsefalse"). Each currency keeps its keys in order of first use; a
// key's index picks the planet of the table's name ("Mercury II"), whose slug
// is the table id ("mercury-ii", "real-mercury-i" at real money). Display
// names come from one sequence shared by both currencies, " Fast" appended for
// fast tables.
//
// Not thread-safe: the table manager names tables at start-up and afterwards
// only under its arrivalMu.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/table_names.h"

namespace cardora::floor {

// "nlhe|2falsefalse"
std::string combinationKey(const config::TableSettings& offering);

struct CashTableName {
  std::string ID;           // "mercury-ii", "real-mercury-i"
  std::string Name;         // "Mercury II"
  std::string DisplayName;  // "Riverbend", "Outback Fast"
};

class TableNaming {
 public:
  // The index of the offering's key among its currency's keys, the key
  // appended when it is new.
  int64_t combination(const config::TableSettings& offering);

  // Names the next table of the offering: uses one name of its currency's
  // namer and one display name.
  CashTableName next(const config::TableSettings& offering);

  const std::vector<std::string>& provisioned() const { return provisioned_; }
  const std::vector<std::string>& realProvisioned() const { return realProvisioned_; }

 private:
  std::vector<std::string> provisioned_;
  std::vector<std::string> realProvisioned_;
  config::Namer namer_;
  std::optional<config::Namer> realNamer_;  // made at the first real-money table
};

}  // namespace cardora::floor
