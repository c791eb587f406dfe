#include "eval/eval.h"

namespace cardora::eval {

Result<int64_t> HoldemHighRank(std::span<const Card>, std::span<const Card>) { return base::Fail(kSimulationRank); }
Result<int64_t> OmahaHighRank(std::span<const Card>, std::span<const Card>) { return base::Fail(kSimulationRank); }
Result<int64_t> RazzLowRank(std::span<const Card>) { return base::Fail(kRazzSimulationRank); }

}  // namespace cardora::eval
