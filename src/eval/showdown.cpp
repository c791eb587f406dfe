#include "eval/showdown.h"

namespace cardora::eval::internal {

Showdown RankShowdown(Ranking, std::span<const Card>, std::span<const Card>) { return Showdown{}; }

}  // namespace cardora::eval::internal
