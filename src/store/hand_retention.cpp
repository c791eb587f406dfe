// Retention of play-money hands.
#include "store/store.h"

namespace cardora::store {

base::Result<void> Store::migrateHandRetention() { return {}; }

}  // namespace cardora::store
