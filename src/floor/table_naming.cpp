/*
 * Names a cash table by finding its combination key in the currency's list and asking a namer for
 * the name at that index. Keys are only ever appended, so an index stays good for the life of the
 * object.
 */
#include "floor/table_naming.h"

#include <algorithm>

#include "base/text.h"
#include "config/cash_stakes.h"

namespace cardora::floor {

std::string combinationKey(const config::TableSettings& offering) {
  std::string key(base::TrimSpace(offering.Game));
  key += '|';
  key += config::cashStakeIdentity(offering);
  key += offering.Fast ? "true" : "false";
  key += offering.RealMoney ? "true" : "false";
  return key;
}

int64_t TableNaming::combination(const config::TableSettings& offering) {
  std::vector<std::string>& keys = offering.RealMoney ? realProvisioned_ : provisioned_;
  std::string key = combinationKey(offering);
  auto at = std::find(keys.begin(), keys.end(), key);
  // A known key returns its old position: with two keys stored, a third new one gets 2 and repeats
  // of it get 2 again.
  if (at != keys.end()) return int64_t(at - keys.begin());
  keys.push_back(std::move(key));
  return int64_t(keys.size() - 1);
}

CashTableName TableNaming::next(const config::TableSettings& offering) {
  int64_t index = combination(offering);
  CashTableName out;
  if (offering.RealMoney) {
    if (!realNamer_) realNamer_.emplace();
    out.Name = realNamer_->name(index).first;
    out.ID = "real-" + config::slug(out.Name);
  } else {
    out.Name = namer_.name(index).first;
    out.ID = config::slug(out.Name);
  }
  // Taken from the play-money namer at real money too, which keeps one sequence.
  out.DisplayName = namer_.displayName();
  if (offering.Fast) out.DisplayName += " Fast";
  return out;
}

}  // namespace cardora::floor
